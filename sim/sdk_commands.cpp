// SendCommand: the release button, which takes one picture per press.
#include "sim/state.h"

namespace SCRSDK {

using namespace tsim::detail;
using tsim::Op;

// Checks the handle, then the command, then the parameter, and returns without waiting for the
// picture, which is an event due captureMs later. Down, down, up, down takes two pictures.
CrError SendCommand(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    return Serve(Op::SendCommand, tsim::kErrInternal, [&](OpCall& call) {
        call.HandleArg(deviceHandle);
        call.CodeArg("command", commandId);
        call.ValueArg("param", parameter);
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        const auto device = OpenDeviceLocked(s, deviceHandle);
        // A fault goes before the checks and leaves buttonDown unchanged.
        if (call.TakeFault()) {
            return call.FaultCode();
        }
        if (!device) {
            return tsim::kErrInvalidHandle;
        }
        if (commandId != tsim::kCmdRelease) {
            return tsim::kErrNotSupported;
        }
        if (parameter != tsim::kReleaseDown && parameter != tsim::kReleaseUp) {
            return tsim::kErrInvalidParam;
        }
        if (parameter == tsim::kReleaseUp) {
            // Arms the next press; an up without a down before it changes nothing and succeeds.
            device->buttonDown = false;
        } else if (!device->buttonDown) {
            // One picture per press; pressing again while held takes none.
            device->buttonDown = true;
            Event capture;
            capture.kind = EventKind::Capture;
            capture.device = device;
            // The counter belongs to the state, not the device, so shots of different cameras
            // share one sequence.
            capture.shot = s.nextShot++;
            ScheduleLocked(s, NowLocked(s) + s.scenario.timing.captureMs, std::move(capture));
        }
        return CrError_None;
    });
}

} // namespace SCRSDK
