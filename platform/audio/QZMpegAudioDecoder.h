#pragma once
// MPEG audio to 16-bit PCM with FFmpeg's decoder: the real wave-out device hands it the MPEG bytes of each
// buffer it is given and plays what comes out. Bytes may be cut anywhere; a frame split over two calls is
// decoded once its second part has come. A damaged frame is skipped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(EQZMpegAudioDecoder, Exception)

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
struct AVFrame;

class TQZMpegAudioDecoder {
  public:
    // Raises EQZMpegAudioDecoder when FFmpeg offers no MPEG audio decoder.
    TQZMpegAudioDecoder();
    ~TQZMpegAudioDecoder();
    TQZMpegAudioDecoder(const TQZMpegAudioDecoder&) = delete;
    TQZMpegAudioDecoder& operator=(const TQZMpegAudioDecoder&) = delete;

    // Appends the samples of every frame completed by these bytes, interleaved, in the channel count of the
    // first decoded frame (later frames with another count are mixed down or doubled to it).
    void Decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm);
    // Decodes what the parser still holds (the end of the stream).
    void Flush(std::vector<int16_t>& pcm);

    // 0 until the first frame has been decoded.
    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }

  private:
    void Release();
    void Parse(const uint8_t* data, size_t size, std::vector<int16_t>& pcm);
    void DecodePacket(std::vector<int16_t>& pcm);
    void AppendFrame(std::vector<int16_t>& pcm);

    AVCodecContext* m_context = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<uint8_t> m_input; // the bytes being parsed, padded with zeros
    int m_sampleRate = 0;
    int m_channels = 0;
};
