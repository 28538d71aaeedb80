// Keep-alive HTTP load on one server: N clients, each on its own connection,
// send GET PATH one after another for a time; prints requests per second and
// the 50th and 99th percentile of the answer time. Driven by serve_http.py.
//
//     tessarin_serve_load PORT CLIENTS SECONDS [PATH]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One answer read whole (headers and a Content-Length body); false when the connection failed.
bool ReadAnswer(int fd, std::string& buffer) {
    // Stays npos until the blank line ending the headers has arrived, so the headers are parsed
    // once, however many reads the body then takes.
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    char chunk[16384];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const auto at = buffer.find("Content-Length: ");
                const auto lower = buffer.find("content-length: ");
                const auto field = at != std::string::npos ? at : lower;
                // A match past headEnd lies in the body and does not count. An answer without the
                // field has no known end here, so it fails like a broken connection.
                if (field == std::string::npos || field > headEnd) {
                    return false;
                }
                // 16 is the length of the field name with its colon and space; strtoul stops at
                // the carriage return after the digits.
                length = std::strtoul(buffer.c_str() + field + 16, nullptr, 10);
            }
        }
        // The 4 is the blank line's own bytes: with headEnd 100 and length 20 the answer is whole
        // at 124 bytes. Only those are erased, so bytes read beyond them stay for the next call.
        if (headEnd != std::string::npos && buffer.size() >= headEnd + 4 + length) {
            buffer.erase(0, headEnd + 4 + length);
            return true;
        }
        // 0 means the server closed the connection and a negative value an error; either way the
        // answer stays incomplete.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT CLIENTS SECONDS [PATH]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string path = argc > 4 ? argv[4] : "/api/status";
    // HTTP/1.1 keeps the connection open by default, so no Connection header is needed.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::atomic<int> reconnects{0};
    // Sized before the threads start and never resized, so each thread can fill its own element
    // without a lock; they are read only after the joins.
    std::vector<std::vector<std::int64_t>> times(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // A server that ends a keep-alive connection (after some requests, say) is connected to again.
            const auto connectNew = [&]() -> int {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<std::uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // Sends each small request at once instead of letting Nagle's algorithm hold it
                // back.
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    return -1;
                }
                return fd;
            };
            int fd = connectNew();
            std::string buffer;
            auto& mine = times[static_cast<std::size_t>(c)];
            // Room for 1,048,576 times, so that growing the vector does not disturb the
            // measurement before then.
            mine.reserve(1 << 20);
            while (!go) {
                std::this_thread::yield();
            }
            while (!stop && fd >= 0) {
                const auto start = Clock::now();
                // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise
                // SIGPIPE would end the whole program. A partial send counts as a failure.
                bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                          ReadAnswer(fd, buffer);
                if (!ok) {
                    ::close(fd);
                    // Part of an old answer left here would be taken for the start of the new
                    // connection's first one.
                    buffer.clear();
                    ++reconnects;
                    fd = connectNew();
                    // The request gets one second try. `start` is not reset, so the recorded time
                    // includes the failed try and the reconnect.
                    ok = fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                        static_cast<ssize_t>(request.size()) &&
                         ReadAnswer(fd, buffer);
                }
                if (!ok) {
                    ++failed;
                    break;
                }
                mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // all connected
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Clients test this only between requests, so each finishes the one in flight before its join
    // returns.
    stop = true;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : threads) {
        t.join();
    }
    std::vector<std::int64_t> all;
    for (const auto& mine : times) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    if (all.empty()) {
        std::printf("clients %d: no answer (%d failed)\n", clients, failed.load());
        return 1;
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) {
        // Truncates to a lower rank: with 10 times, the 0.5 quantile is index 4 (from 4.5), the
        // fifth smallest. Nanoseconds become microseconds.
        const auto index = static_cast<std::size_t>(q * static_cast<double>(all.size() - 1));
        return static_cast<double>(all[index]) / 1000.0;
    };
    // Field order: clients, requests per second, median and 99th percentile in microseconds,
    // failed clients, reconnects.
    std::printf("%d %.0f %.1f %.1f %d %d\n", clients, static_cast<double>(all.size()) / took, at(0.5), at(0.99),
                failed.load(), reconnects.load());
    return 0;
}
