// Where the tool's words go: results on stdout, progress and notes on stderr.
// On a terminal the progress is one line rewritten in place; elsewhere each
// new phase is a plain line. Trace lines may come from SDK threads, hence the
// lock around every write.
#pragma once

#include <mutex>
#include <string>

namespace cli {

class Console {
public:
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool live() const { return live_; }

    // A new phase of progress ("connecting"): a line of its own when not live.
    void phase(const std::string& text);
    // The same phase, updated (elapsed time); shown only when live.
    void tick(const std::string& text);
    // Ends the progress line.
    void clear();

    void out(const std::string& line);  // stdout
    void note(const std::string& line); // stderr

private:
    void draw_locked(const std::string& text);
    void erase_locked();

    std::mutex mutex_;
    bool live_ = false;
    std::string shown_; // the live line now on screen
};

} // namespace cli
