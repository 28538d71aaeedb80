/*
 * Ties the library's initialise/release and connect/disconnect pairs to object lifetimes, lists
 * the cameras, and turns a failed call into a Failure. The library keeps its reason per calling
 * thread, so it is read into a LastFailure straight after the call and worded later. CallFailure
 * reads it and hands it to CameraFailure, which asks whether the link still stands, and that falls
 * back on FailureFor, which goes by the reason alone. A Connection reads its reason on a worker
 * thread and has ConnectFault word it.
 */
#include "tools/host/connection.h"

#include "tools/host/text.h"

#include <tessarin.h>

#include <cstdio>

namespace host {

Sdk::Sdk() {
    if (!Sony_Initialize()) {
        throw FailureFor(ReadLastFailure(), "the camera SDK could not be initialised");
    }
}

// Not run when the constructor threw, so a refused initialise is not followed by a release.
Sdk::~Sdk() {
    Sony_Release();
}

std::vector<CameraEntry> ListCameras() {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        throw FailureFor(ReadLastFailure(), "the camera SDK could not list the cameras");
    }
    std::vector<CameraEntry> out;
    for (int32_t i = 0; i < count; ++i) {
        TessarinChar buffer[256] = {};
        CameraEntry entry;
        entry.position = i;
        // A name that cannot be read leaves the field empty but keeps the entry, so that entry i
        // stays the library's camera i.
        if (Sony_GetCameraModelAt(i, buffer, 256)) {
            entry.model = ToUtf8(buffer);
        }
        if (Tessarin_GetCameraSerialAt(i, buffer, 256)) {
            entry.serial = ToUtf8(buffer);
        }
        out.push_back(entry);
    }
    return out;
}

LastFailure ReadLastFailure() {
    return {Tessarin_GetLastFailure(), Tessarin_GetLastSdkError()};
}

std::string SdkCodeText(std::uint32_t code) {
    if (code == 0) {
        return "";
    }
    // The longest text is 22 characters and a terminator, so 32 always holds it.
    char text[32];
    std::snprintf(text, sizeof text, " (SDK code 0x%08X)", static_cast<unsigned>(code));
    return text;
}

Failure FailureFor(LastFailure why, const std::string& refused, const std::string& prefix, const std::string& late) {
    // Refused stands for the reasons the switch does not name. The cases that replace it leave the
    // SDK code out of the text, but WithReason below still carries it.
    Failure out(FailureKind::Refused, prefix + refused + SdkCodeText(why.sdkCode));
    switch (why.failure) {
    case TESSARIN_FAILURE_NOT_CONNECTED:
        out = Failure(FailureKind::NotConnected, prefix + kNotConnectedText);
        break;
    case TESSARIN_FAILURE_NOT_CONFIRMED:
    case TESSARIN_FAILURE_NO_CONNECTION_NOTICE:
        out = Failure(FailureKind::Timeout, prefix + (late.empty() ? refused + " (not confirmed in time)" : late));
        break;
    case TESSARIN_FAILURE_NOT_INITIALISED:
        out = Failure(FailureKind::Refused, prefix + refused + " (the camera SDK is not initialised)");
        break;
    case TESSARIN_FAILURE_NO_SUCH_CAMERA:
        out = Failure(FailureKind::NoCamera, prefix + refused + " (no such camera)");
        break;
    case TESSARIN_FAILURE_BAD_ARGUMENT:
        out = Failure(FailureKind::Usage, prefix + refused + " (the library does not take that value)");
        break;
    default:
        break;
    }
    if (why.failure != TESSARIN_FAILURE_NONE) {
        out.WithReason(Tessarin_FailureName(why.failure), why.sdkCode);
    }
    return out;
}

Failure CameraFailure(LastFailure why, const std::string& refused, const std::string& prefix,
                      const std::string& late) {
    // The link is asked about now, so a call that was not confirmed because the camera dropped out
    // becomes NotConnected, with its first reason kept. NOT_CONNECTED needs no question:
    // FailureFor words it the same.
    if (why.failure != TESSARIN_FAILURE_NOT_CONNECTED && !Sony_IsConnected()) {
        return Failure(FailureKind::NotConnected, prefix + kNotConnectedText)
            .WithReason(Tessarin_FailureName(why.failure), why.sdkCode);
    }
    return FailureFor(why, refused, prefix, late);
}

Failure CallFailure(const std::string& refused, const std::string& prefix, const std::string& late) {
    return CameraFailure(ReadLastFailure(), refused, prefix, late);
}

Failure ConnectFault(const CameraChoice& choice, LastFailure why, std::chrono::steady_clock::duration took) {
    const std::string reason = Tessarin_FailureName(why.failure);
    if (why.failure == TESSARIN_FAILURE_NO_SUCH_CAMERA) {
        std::vector<CameraEntry> cameras;
        try {
            cameras = ListCameras();
        } catch (const Failure&) {
            // The reason passed on is the connect's, not that of the listing that failed after it.
            return Failure(FailureKind::Refused, "cannot connect: the camera SDK could not list the cameras")
                .WithReason(reason, why.sdkCode);
        }
        if (cameras.empty()) {
            return Failure(FailureKind::NoCamera, "cannot connect: no camera found").WithReason(reason, why.sdkCode);
        }
        const bool bySerial = !choice.serial.empty();
        std::string seen;
        for (const auto& entry : cameras) {
            // A camera whose name could not be read still counts: one of model X and one unread
            // give "X, ?".
            seen += (seen.empty() ? "" : ", ") + (bySerial ? entry.serial : entry.model).value_or("?");
        }
        const std::string what = bySerial ? "with serial " + Quoted(choice.serial) : "of model " + Quoted(choice.model);
        return Failure(FailureKind::NoSuchModel, "cannot connect: no camera " + what + " (found: " + seen + ")")
            .WithReason(reason, why.sdkCode);
    }
    if (why.failure == TESSARIN_FAILURE_NO_CONNECTION_NOTICE) {
        return Failure(FailureKind::Timeout, "cannot connect: the camera did not confirm the connection within " + SecondsText(took))
            .WithReason(reason, why.sdkCode);
    }
    if (why.failure == TESSARIN_FAILURE_SDK_REFUSED && why.sdkCode == 0) {
        return Failure(FailureKind::Refused, "cannot connect: the camera SDK refused the connection")
            .WithReason(reason, why.sdkCode);
    }
    return FailureFor(why, "the camera SDK refused the connection", "cannot connect: ");
}

Connection::Connection(Console& console, const CameraChoice& choice) {
    const std::string shown = !choice.serial.empty() ? "connecting to serial " + choice.serial
                              : !choice.model.empty() ? "connecting to " + choice.model
                                                      : "connecting";
    LastFailure why;
    std::chrono::steady_clock::duration took{};
    // The lambda runs on a worker while this thread draws the progress. WithProgress returns only
    // once it has finished, so the references stay valid and `why` and `took` can be read here
    // without a lock.
    const bool ok = WithProgress(console, shown, [&choice, &why, &took] {
        const auto start = std::chrono::steady_clock::now();
        const bool up = !choice.serial.empty() ? Tessarin_ConnectCameraBySerial(ToTString(choice.serial).c_str())
                        : !choice.model.empty() ? Sony_ConnectCameraByModel(ToTString(choice.model).c_str())
                                                : Sony_ConnectFirstCamera();
        why = ReadLastFailure(); // on the thread that made the call
        took = std::chrono::steady_clock::now() - start;
        return up;
    });
    if (!ok) {
        // The destructor does not run when a constructor throws, so the disconnect is made here.
        // The fault is worded first, since ConnectFault may still ask the library for the camera
        // list.
        const Failure fault = ConnectFault(choice, why, took);
        Sony_Disconnect();
        throw fault;
    }
}

Connection::~Connection() {
    Sony_Disconnect();
}

} // namespace host
