// WAVE and MPEG audio: byte 0 sets the piece size for the MPEG audio decoder (1 to 256 bytes, or all at
// once for 0); the rest is a sound file as the WAVE player reads it (the RIFF/WAVE header, else the first
// MPEG audio frame header) and, from where its audio starts, MPEG audio bytes decoded in pieces of that size.
// The decoder gets each piece in a buffer of exactly its size, so a read past it is seen.
#include <algorithm>
#include <vector>

#include "foundation/QZStreams.h"
#include "platform/audio/QZMpegAudioDecoder.h"
#include "platform/audio/WavePlayer.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

// The audio data a header names lies inside the file.
void CheckRange(const TWaveDataInfo& info, size_t size) {
    if (info.DataStart < 0 || info.DataStart > info.DataEnd || info.DataEnd > int64_t(size)) Finding();
}

} // namespace

void FuzzAudio(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const size_t piece = data[0] == 0 ? size : size_t(data[0]);
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;

    size_t audioStart = 0;
    {
        TReadOnlyBufferStream stream(file, fileSize);
        TWaveDataInfo info;
        bool read = false;
        Survives([&] { read = ReadWaveHeader(stream, info); });
        if (read) CheckRange(info, fileSize);
    }
    {
        TReadOnlyBufferStream stream(file, fileSize);
        TWaveDataInfo info;
        bool found = false;
        Survives([&] { found = FindMpegStream(stream, info); });
        if (found) {
            CheckRange(info, fileSize);
            audioStart = size_t(info.DataStart);
        }
    }

    Survives([&] {
        TQZMpegAudioDecoder decoder;
        std::vector<int16_t> pcm;
        for (size_t at = audioStart; at < fileSize; at += piece) {
            const std::vector<uint8_t> bytes(file + at, file + std::min(fileSize, at + piece));
            decoder.Decode(bytes.data(), bytes.size(), pcm);
        }
        decoder.Flush(pcm);
        if (decoder.Channels() < 0 || decoder.Channels() > 2) Finding();
    });
}
