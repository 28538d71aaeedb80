#include "tools/cli/line_reader.h"

#include "tools/host/interrupt.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#define TESSARIN_STDIN_IS_TTY() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define TESSARIN_STDIN_IS_TTY() (isatty(fileno(stdin)) != 0)
#endif

#if defined(TESSARIN_HAVE_LIBEDIT)
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>

#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#endif

namespace cli {
namespace {

constexpr const char* kPrompt = "tessarin> ";

} // namespace

#if defined(TESSARIN_HAVE_LIBEDIT)
namespace {

char* Prompt(EditLine*) {
    return const_cast<char*>(kPrompt);
}

// Reads one character for libedit, waking every 100 ms to notice Ctrl-C
// whichever thread the signal went to.
int ReadChar(EditLine* el, wchar_t* out) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    auto* state = static_cast<std::mbstate_t*>(data);
    while (true) {
        if (host::Interrupted()) {
            errno = EINTR;
            return -1;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        if (ready <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return -1;
        }
        wchar_t wc = 0;
        const std::size_t used = std::mbrtowc(&wc, &c, 1, state);
        if (used == static_cast<std::size_t>(-2)) {
            continue; // more bytes of the same character to come
        }
        if (used == static_cast<std::size_t>(-1)) {
            *state = std::mbstate_t{};
            wc = L'?';
        }
        *out = wc;
        return 1;
    }
}

// libedit handles multibyte text through the C library's locale.
void UseUtf8() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

} // namespace

struct LineReader::Editor {
    Editor() {
        UseUtf8();
        history = history_init();
        HistEvent ev{};
        ::history(history, &ev, H_SETSIZE, 500);
        ::history(history, &ev, H_SETUNIQUE, 1);
        el = el_init("tessarin", stdin, stderr, stderr);
        el_set(el, EL_EDITOR, "emacs");
        el_set(el, EL_SIGNAL, 0); // Ctrl-C is ours (InterruptCatcher)
        el_set(el, EL_PROMPT, &Prompt);
        el_set(el, EL_HIST, ::history, history);
        el_set(el, EL_CLIENTDATA, &state);
        el_set(el, EL_GETCFN, &ReadChar);
        // libedit puts the terminal back into its line mode between lines and draws the prompt
        // before leaving it. Keys that come in that mode (typed ahead, or just after the prompt
        // over a slow link) are cooked by the terminal: Ctrl-D there turns into a NUL byte, and
        // the shell would wait on. So the terminal stays unbuffered and silent for the whole
        // session, as while editing; Ctrl-C still signals.
        el_set(el, EL_SETTY, "-x", "-icanon", "-echo", "-iexten", static_cast<const char*>(nullptr));
    }
    ~Editor() {
        el_end(el);
        history_end(history);
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    EditLine* el = nullptr;
    History* history = nullptr;
    std::mbstate_t state{};
};

LineReader::LineReader() : interactive_(TESSARIN_STDIN_IS_TTY() && isatty(STDERR_FILENO) != 0) {
    if (interactive_) {
        editor_ = std::make_unique<Editor>();
    } else {
        interactive_ = TESSARIN_STDIN_IS_TTY();
    }
}
#else
struct LineReader::Editor {};

LineReader::LineReader() : interactive_(TESSARIN_STDIN_IS_TTY()) {}
#endif

LineReader::~LineReader() = default;

LineReader::Result LineReader::Next(std::string& line) {
#if defined(TESSARIN_HAVE_LIBEDIT)
    if (editor_) {
        int count = 0;
        const char* got = el_gets(editor_->el, &count);
        if (got == nullptr || count <= 0) {
            if (host::Interrupted()) {
                std::fputs("\n", stderr);
                el_reset(editor_->el);
                return Result::Interrupted;
            }
            std::fputs("\n", stderr);
            return Result::End;
        }
        line.assign(got, static_cast<std::size_t>(count));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        return Result::Line;
    }
#endif
    if (interactive_) {
        std::fputs(kPrompt, stderr);
        std::fflush(stderr);
    }
    if (!std::getline(std::cin, line)) {
        if (host::Interrupted()) {
            std::cin.clear();
            if (interactive_) {
                std::fputs("\n", stderr);
            }
            return Result::Interrupted;
        }
        if (interactive_) {
            std::fputs("\n", stderr);
        }
        return Result::End;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return Result::Line;
}

void LineReader::Remember(const std::string& line) {
#if defined(TESSARIN_HAVE_LIBEDIT)
    if (editor_) {
        HistEvent ev{};
        ::history(editor_->history, &ev, H_ENTER, line.c_str());
    }
#else
    (void)line;
#endif
}

} // namespace cli
