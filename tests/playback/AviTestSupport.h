#pragma once
// Independent readers of the AVI files the tests write: the RIFF dump of data/avi_dump.py (Python's
// struct) and ffprobe/ffmpeg, each run as a child process with an argument vector (no shell).
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The dump script lives in tests/playback/data; programs of other folders name it themselves.
#ifndef QZ_AVI_DUMP_SCRIPT
#define QZ_AVI_DUMP_SCRIPT QZ_TEST_DATA_DIR "/avi_dump.py"
#endif

namespace avi_test {

// Runs a program and returns its standard output; nullopt when it cannot run or fails.
inline std::optional<std::string> RunProgram(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

inline bool HasProgram(const std::string& name) {
    return RunProgram({name, "-version"}).has_value();
}

// One line of the dump: its kind and its key=value pairs.
struct TDumpLine {
    std::string Kind;
    std::map<std::string, std::string> Values;
    const std::string& operator[](const std::string& key) const {
        static const std::string none;
        auto it = Values.find(key);
        return it == Values.end() ? none : it->second;
    }
    long long Int(const std::string& key) const { return std::stoll((*this)[key]); }
};

struct TAviDump {
    std::vector<TDumpLine> Lines;
    std::string Text;
    std::vector<TDumpLine> All(const std::string& kind) const {
        std::vector<TDumpLine> found;
        for (const TDumpLine& line : Lines)
            if (line.Kind == kind) found.push_back(line);
        return found;
    }
    TDumpLine One(const std::string& kind) const {
        const auto found = All(kind);
        return found.empty() ? TDumpLine{} : found.front();
    }
};

// nullopt when Python is missing or the file is not a well-formed AVI (then Text says why).
inline std::optional<TAviDump> DumpAvi(const std::string& path) {
    const auto out = RunProgram({"python3", QZ_AVI_DUMP_SCRIPT, path});
    if (!out) return std::nullopt;
    TAviDump dump;
    dump.Text = *out;
    std::istringstream lines(*out);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        TDumpLine line;
        words >> line.Kind;
        for (std::string word; words >> word;) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) line.Values[word.substr(0, eq)] = word.substr(eq + 1);
        }
        dump.Lines.push_back(line);
    }
    return dump;
}

// ffprobe's view of the first video stream: codec_tag_string, width, height, nb_read_packets, codec_name.
inline std::optional<std::map<std::string, std::string>> Probe(const std::string& path) {
    const auto out =
        RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,codec_tag_string,width,height,nb_read_packets", "-of",
                    "default=noprint_wrappers=1", path});
    if (!out) return std::nullopt;
    std::map<std::string, std::string> values;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// ffprobe's packets: one "size,K" (key packet) or "size,_" text per packet.
inline std::optional<std::vector<std::string>> ProbePackets(const std::string& path) {
    const auto out = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=size,flags", "-of", "csv=p=0", path});
    if (!out) return std::nullopt;
    std::vector<std::string> packets;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma + 1 >= line.size()) continue;
        packets.push_back(line.substr(0, comma + 2));
    }
    return packets;
}

// ffmpeg's decoding of every frame to packed RGB24.
inline std::optional<std::string> DecodeRGB24(const std::string& path) {
    return RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

} // namespace avi_test
