/*
 * Holds the SDK and one camera connection for the life of their objects, lists cameras, and turns
 * false results from the library into a Failure with a kind. A failed connect is judged by a new
 * camera count, the model names and the time the call took. A failed later call is judged by
 * whether the library still reports a connection.
 */
#include "tools/host/connection.h"

#include "tools/host/library_waits.h"
#include "tools/host/text.h"

#include <tessarin.h>

#include <chrono>

namespace host {

Sdk::Sdk() {
    if (!Sony_Initialize()) {
        throw Failure(FailureKind::Refused, "the camera SDK could not be initialised");
    }
}

Sdk::~Sdk() {
    Sony_Release();
}

std::vector<CameraEntry> ListCameras() {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        throw Failure(FailureKind::Refused, "the camera SDK could not list the cameras");
    }
    std::vector<CameraEntry> out;
    for (int32_t i = 0; i < count; ++i) {
        TessarinChar buffer[256] = {};
        CameraEntry entry;
        entry.position = i;
        // A name that cannot be read leaves model empty but keeps the entry, so position stays the
        // SDK's index.
        if (Sony_GetCameraModelAt(i, buffer, 256)) {
            entry.model = ToUtf8(buffer);
        }
        out.push_back(entry);
    }
    return out;
}

// The checks run from the most specific cause down: with no camera attached the answer is NoCamera
// even if the whole wait ran out.
Failure ConnectFault(const std::string& model, std::chrono::steady_clock::duration took) {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        return {FailureKind::Refused, "cannot connect: the camera SDK could not list the cameras"};
    }
    if (count == 0) {
        return {FailureKind::NoCamera, "cannot connect: no camera found"};
    }
    if (!model.empty()) {
        std::string seen;
        bool found = false;
        for (const auto& entry : ListCameras()) {
            const std::string name = entry.model.value_or("?");
            found = found || name == model;
            // Unreadable names appear as "?", so the user still sees that a camera is there.
            seen += (seen.empty() ? "" : ", ") + name;
        }
        if (!found) {
            return {FailureKind::NoSuchModel,
                    "cannot connect: no camera of model " + Quoted(model) + " (found: " + seen + ")"};
        }
    }
    // A connect that ends false only after the library's whole wait ran out was not confirmed.
    if (took >= waits::kConnectWait) {
        return {FailureKind::Timeout, "cannot connect: the camera did not confirm the connection within " +
                                          SecondsText(waits::kConnectWait)};
    }
    return {FailureKind::Refused, "cannot connect: the camera SDK refused the connection"};
}

Connection::Connection(Console& console, const std::string& model) {
    using SteadyClock = std::chrono::steady_clock;
    // Written by the worker and read only after WithProgress has returned, which waits for the
    // worker's result.
    SteadyClock::duration took{};
    const bool ok = WithProgress(console, model.empty() ? "connecting" : "connecting to " + model, [&model, &took] {
        // Timed inside the worker, so thread start and the 100 ms polling do not count towards the
        // wait.
        const auto start = SteadyClock::now();
        const bool up = model.empty() ? Sony_ConnectFirstCamera() : Sony_ConnectCameraByModel(ToTString(model).c_str());
        took = SteadyClock::now() - start;
        return up;
    });
    if (!ok) {
        const Failure fault = ConnectFault(model, took);
        // A throwing constructor gets no destructor call, so the attempt is ended here, once the
        // cause is known.
        Sony_Disconnect();
        throw fault;
    }
}

Connection::~Connection() {
    Sony_Disconnect();
}

Failure CallFailure(const std::string& refused, const std::string& prefix) {
    // Asks for the link state now, so call it before disconnecting, or a refusal would read as a
    // lost link.
    if (!Sony_IsConnected()) {
        return {FailureKind::NotConnected, prefix + kNotConnectedText};
    }
    return {FailureKind::Refused, prefix + refused};
}

} // namespace host
