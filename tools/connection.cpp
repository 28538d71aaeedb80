/*
 * Brings the camera SDK up and down and opens and closes one connection, each through a
 * constructor and destructor pair, and lists the attached cameras. A connect yields only true or
 * false, so after a false the cameras are counted and named again to choose the text of the
 * Failure.
 */
#include "connection.h"

#include "failure.h"
#include "text.h"

#include <tessarin.h>

namespace host {

Sdk::Sdk() {
    if (!Sony_Initialize()) {
        throw Failure(kExitCamera, "the camera SDK could not be initialised");
    }
}

Sdk::~Sdk() {
    Sony_Release();
}

std::vector<CameraEntry> ListCameras() {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        throw Failure(kExitCamera, "the camera SDK could not list the cameras");
    }
    std::vector<CameraEntry> out;
    for (int32_t i = 0; i < count; ++i) {
        TessarinChar buffer[256] = {};
        CameraEntry entry;
        entry.position = i;
        // An unreadable name still gets its entry, with no model, so positions keep matching the
        // SDK's indexes.
        if (Sony_GetCameraModelAt(i, buffer, 256)) {
            entry.model = ToUtf8(buffer);
        }
        out.push_back(entry);
    }
    return out;
}

namespace {

// Why a connect failed, as far as a fresh look at the cameras can tell.
std::string ConnectFault(const std::string& model) {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        return "cannot connect: the camera SDK could not list the cameras";
    }
    if (count == 0) {
        return "cannot connect: no camera found";
    }
    if (!model.empty()) {
        std::string seen;
        bool found = false;
        for (const auto& entry : ListCameras()) {
            const std::string name = entry.model.value_or("?");
            found = found || name == model;
            // Two cameras, the second unreadable, give "A, ?" when the first is called A.
            seen += (seen.empty() ? "" : ", ") + name;
        }
        if (!found) {
            return "cannot connect: no camera of model " + Quoted(model) + " (found: " + seen + ")";
        }
    }
    // Reached when a camera is there and either no model was asked for or the model is in the
    // list.
    return "cannot connect: the camera did not confirm the connection";
}

} // namespace

Connection::Connection(Console& console, const std::string& model) {
    const bool ok = WithProgress(console, model.empty() ? "connecting" : "connecting to " + model, [&model] {
        return model.empty() ? Sony_ConnectFirstCamera() : Sony_ConnectCameraByModel(ToTString(model).c_str());
    });
    if (!ok) {
        const std::string fault = ConnectFault(model);
        // The destructor does not run for a constructor that throws, so the disconnect is done
        // here, after the fault text has been gathered.
        Sony_Disconnect();
        throw Failure(kExitCamera, fault);
    }
}

Connection::~Connection() {
    Sony_Disconnect();
}

} // namespace host
