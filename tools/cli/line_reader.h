// The shell's input: typed at a terminal, with line editing and history where
// libedit is built in, or read from a pipe or file one line at a time.
#pragma once

#include <memory>
#include <string>

namespace cli {

class LineReader {
public:
    enum class Result { Line, Interrupted, End };

    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Whether a person types the lines (stdin is a terminal): there is a prompt,
    // and Ctrl-C returns to it.
    bool Interactive() const { return interactive_; }

    // The next line without its end; Interrupted when Ctrl-C came while waiting.
    Result Next(std::string& line);
    // Keeps a line for the history (up-arrow).
    void Remember(const std::string& line);

private:
    struct Editor;
    std::unique_ptr<Editor> editor_;
    bool interactive_ = false;
};

} // namespace cli
