/*
 * Turns MPEG audio bytes into interleaved 16-bit samples. Decode and Flush both go through Parse,
 * whose parser gathers bytes into frames; DecodePacket sends each frame to the decoder and
 * AppendFrame converts what comes back. Parser and decoder carry state from call to call, so the
 * bytes must come in stream order, with Flush after the last of them.
 */
#include "platform/audio/QZMpegAudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

int16_t FloatToS16(float value) {
    if (!(value == value)) return 0; // NaN
    // The clamp comes before the cast, since casting a float outside the int16_t range is
    // undefined: 1.0 gives 32767, while -1.5 gives -49150 and is held at -32768.
    const float scaled = std::nearbyint(value * 32767.0f);
    return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Sample s of channel c of a decoded frame, as 16 bits.
int16_t SampleAt(const AVFrame* frame, int c, int s, int channels) {
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        return FloatToS16(reinterpret_cast<const float*>(frame->extended_data[c])[s]);
    case AV_SAMPLE_FMT_FLT:
        return FloatToS16(reinterpret_cast<const float*>(frame->extended_data[0])[s * channels + c]);
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t*>(frame->extended_data[c])[s];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(frame->extended_data[0])[s * channels + c];
    case AV_SAMPLE_FMT_S32P:
        // Keeps the upper 16 of the 32 bits, so 0x12345678 becomes 0x1234.
        return int16_t(reinterpret_cast<const int32_t*>(frame->extended_data[c])[s] >> 16);
    case AV_SAMPLE_FMT_S32:
        return int16_t(reinterpret_cast<const int32_t*>(frame->extended_data[0])[s * channels + c] >> 16);
    default:
        return 0;
    }
}

} // namespace

TQZMpegAudioDecoder::TQZMpegAudioDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (!codec) throw EQZMpegAudioDecoder("No MPEG audio decoder available.");
    m_context = avcodec_alloc_context3(codec);
    m_parser = av_parser_init(AV_CODEC_ID_MP3);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_context || !m_parser || !m_packet || !m_frame || avcodec_open2(m_context, codec, nullptr) < 0) {
        // The destructor does not run when a constructor throws, so whatever was allocated is
        // freed here.
        Release();
        throw EQZMpegAudioDecoder("Cannot open the MPEG audio decoder.");
    }
}

TQZMpegAudioDecoder::~TQZMpegAudioDecoder() {
    Release();
}

void TQZMpegAudioDecoder::Release() {
    // Copes with a half-built object: FFmpeg's free functions accept null contents and clear the
    // pointer they are given, while av_parser_close clears nothing, hence the explicit null.
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_parser) av_parser_close(m_parser);
    m_parser = nullptr;
    avcodec_free_context(&m_context);
}

void TQZMpegAudioDecoder::Decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm) {
    // An empty call stops here, because Parse takes a null pointer as the end of the stream and
    // would push out an unfinished frame.
    if (size > 0) Parse(data, size, pcm);
}

void TQZMpegAudioDecoder::Flush(std::vector<int16_t>& pcm) {
    Parse(nullptr, 0, pcm);
}

void TQZMpegAudioDecoder::Parse(const uint8_t* data, size_t size, std::vector<int16_t>& pcm) {
    // The parser cuts the bytes into whole frames; a null input drains what it holds.
    if (data == nullptr) {
        for (;;) {
            uint8_t* out = nullptr;
            int outSize = 0;
            if (av_parser_parse2(m_parser, m_context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                                 AV_NOPTS_VALUE, 0) < 0 ||
                outSize <= 0)
                return;
            m_packet->data = out;
            m_packet->size = outSize;
            DecodePacket(pcm);
        }
    }
    while (size > 0) {
        // The parser and the decoder read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end of what they
        // are given (a frame the parser passes on whole still points into the input): they get a copy of
        // the caller's bytes followed by that many zeros.
        const size_t chunk = std::min<size_t>(size, 1 << 20);
        // Chunks of at most 1 MiB keep the length within the int that the parser takes. Refilling
        // m_input for the next chunk loses nothing, as the parser copies an unfinished frame into
        // its own buffer.
        m_input.resize(chunk + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(m_input.data(), data, chunk);
        std::memset(m_input.data() + chunk, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        data += chunk;
        size -= chunk;
        const uint8_t* at = m_input.data();
        size_t left = chunk;
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(m_parser, m_context, &out, &outSize, at, int(left),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return;
            at += used;
            left -= size_t(used);
            if (outSize > 0) {
                m_packet->data = out;
                m_packet->size = outSize;
                DecodePacket(pcm);
            } else if (used == 0) {
                // No bytes taken and no frame given means no progress, and the loop would
                // otherwise never end.
                return;
            }
        }
    }
}

void TQZMpegAudioDecoder::DecodePacket(std::vector<int16_t>& pcm) {
    if (avcodec_send_packet(m_context, m_packet) < 0) return; // a damaged frame: skipped
    // One packet may yield no frame yet or several, so frames are taken until the decoder has no
    // more to give.
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        AppendFrame(pcm);
        av_frame_unref(m_frame);
    }
}

void TQZMpegAudioDecoder::AppendFrame(std::vector<int16_t>& pcm) {
    const int channels = m_frame->ch_layout.nb_channels;
    if (channels <= 0 || m_frame->nb_samples <= 0) return;
    if (m_channels == 0) {
        m_channels = std::min(channels, 2);
        m_sampleRate = m_frame->sample_rate;
    }
    pcm.reserve(pcm.size() + size_t(m_frame->nb_samples) * size_t(m_channels));
    for (int s = 0; s < m_frame->nb_samples; ++s) {
        if (m_channels == 1) {
            // Averages the channels in an int, as the sum may not fit 16 bits: 30000 and 20000
            // give 25000.
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += SampleAt(m_frame, c, s, channels);
            pcm.push_back(int16_t(sum / channels));
        } else {
            // A mono frame goes to both sides; of more than two channels only the first two are
            // kept.
            pcm.push_back(SampleAt(m_frame, 0, s, channels));
            pcm.push_back(SampleAt(m_frame, channels > 1 ? 1 : 0, s, channels));
        }
    }
}
