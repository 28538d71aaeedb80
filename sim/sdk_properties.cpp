// GetSelectDeviceProperties, ReleaseDeviceProperties and SetDeviceProperty:
// a camera's property values, the types they are read and written with, and
// writes that take effect after a while.
#include "sim/state.h"

#include <optional>
#include <utility>
#include <vector>

namespace tsim::detail {
namespace {

using SCRSDK::CrDataType;
using SCRSDK::CrError;

// Used for reads only. Codes without a case of their own, ISO among them, are reported as Value32.
CrDataType ReportedType(std::uint32_t code) {
    switch (code) {
    case kPropHalfPress:
        return SCRSDK::CrDataType_Button;
    case kPropFocusMode:
        return SCRSDK::CrDataType_Mode16;
    case kPropAperture:
        return SCRSDK::CrDataType_Value16;
    default:
        return SCRSDK::CrDataType_Value32;
    }
}

// Value types a write must carry; other codes take any.
std::optional<CrDataType> RequiredType(std::uint32_t code) {
    switch (code) {
    case kPropHalfPress:
        return SCRSDK::CrDataType_Button;
    case kPropIso:
        return SCRSDK::CrDataType_Value32;
    case kPropFocusMode:
        return SCRSDK::CrDataType_Mode16;
    // Aperture lands here too: it is reported as Value16, but a write to it is not checked for its
    // type.
    default:
        return std::nullopt;
    }
}

using Reported = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// The requested codes the camera knows, in request order, with their report bits.
Reported ReadLocked(const State& s, const Device& device, SCRSDK::CrInt32u numCodes, const SCRSDK::CrInt32u* codes)
    TESSARIN_REQUIRES(StateMutex()) {
    // device.camera indexes both s.props and s.scenario.cameras. SetCamerasLocked fills them in
    // the same order, so one index fits both.
    const auto& values = s.props[device.camera];
    const auto& bits = s.scenario.cameras[device.camera].reportBits;
    Reported found;
    for (SCRSDK::CrInt32u i = 0; i < numCodes; ++i) {
        const auto v = values.find(codes[i]);
        if (v != values.end()) {
            const auto b = bits.find(codes[i]);
            // The report bits are ORed into the returned copy only, and the stored value stays as
            // written. A stored 0x190 with report bits 0x01000000 reads as 0x01000190. A code
            // asked for twice is returned twice.
            found.emplace_back(codes[i], v->second | (b != bits.end() ? b->second : 0U));
        }
    }
    return found;
}

// A write the camera accepts: at once, later, or (property_ms -1) never.
CrError WriteLocked(State& s, const Device& device, const SCRSDK::CrDeviceProperty& property)
    TESSARIN_REQUIRES(StateMutex()) {
    const std::uint32_t code = property.GetCode();
    const std::uint64_t value = property.GetCurrentValue();
    const auto required = RequiredType(code);
    auto& values = s.props[device.camera];
    // A write never adds a property: the code must already be among the camera's values, from the
    // defaults or the scenario. This test comes before the type check, so an unknown code gives
    // kErrNotSupported whatever type it carries.
    if (values.find(code) == values.end()) {
        return kErrNotSupported;
    }
    // The half-press is the one property whose value is checked as well as its type. For other
    // codes the value is stored as given.
    if ((required && *required != property.GetValueType()) ||
        (code == kPropHalfPress && value != kHalfPressReleased && value != kHalfPressEngaged)) {
        return kErrInvalidParam;
    }
    const std::int32_t delay = s.scenario.timing.propertyMs;
    // A positive delay leaves the old value readable until the event is due: a write at clock 1000
    // with a delay of 250 is scheduled for 1250. A negative delay matches neither branch, so the
    // caller gets CrError_None and the value stays as it was.
    if (delay == 0) {
        values[code] = value;
    } else if (delay > 0) {
        Event effect;
        effect.kind = EventKind::Effect;
        effect.camera = device.camera;
        effect.code = code;
        effect.value = value;
        ScheduleLocked(s, NowLocked(s) + static_cast<std::uint64_t>(delay), std::move(effect));
    }
    return SCRSDK::CrError_None;
}

} // namespace
} // namespace tsim::detail

namespace SCRSDK {

using namespace tsim::detail;
using tsim::FaultKind;
using tsim::Op;

CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes,
                                  CrDeviceProperty** properties, CrInt32s* numProperties) {
    return Serve(Op::GetSelectDeviceProperties, tsim::kErrInternal, [&](OpCall& call) {
        call.HandleArg(deviceHandle);
        call.Args()["numCodes"] = numCodes;
        Json logged = Json::array();
        if (codes != nullptr) {
            // Only the first 64 codes go into the log, which bounds the size of an entry.
            // ReadLocked still looks up all numCodes of them.
            for (CrInt32u i = 0; i < numCodes && i < 64; ++i) {
                logged.push_back(codes[i]);
            }
        }
        call.Args()["codes"] = codes == nullptr ? Json(nullptr) : logged;
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        const auto device = OpenDeviceLocked(s, deviceHandle);
        const auto fault = call.TakeFault();
        // A Code fault is answered before the arguments and the handle are checked, so it wins
        // over both kinds of error. The other fault kinds still need a valid call to show any
        // effect.
        if (fault == FaultKind::Code) {
            return call.FaultCode();
        }
        // Arguments are judged before the handle: a call with a null output and a closed handle
        // gets kErrInvalidParam.
        if (properties == nullptr || numProperties == nullptr || numCodes == 0 || codes == nullptr) {
            return tsim::kErrInvalidParam;
        }
        if (!device) {
            return tsim::kErrInvalidHandle;
        }
        Reported found = ReadLocked(s, *device, numCodes, codes);
        // Success with a null array but the real count. Nothing is handed out on this path, so
        // there is no array to give back.
        if (fault == FaultKind::NullOut) {
            *properties = nullptr;
            *numProperties = static_cast<CrInt32s>(found.size());
            return CrError_None;
        }
        // Only a request with no known code at all is an error. If one of three codes is unknown,
        // the call succeeds with two entries, so a caller has to match entries by code and not by
        // position. ZeroCount skips this error, since it returns an empty result anyway.
        if (found.empty() && fault != FaultKind::ZeroCount) {
            return tsim::kErrNotSupported;
        }
        if (fault == FaultKind::ZeroCount) {
            found.clear();
        }
        // The array is sized after ZeroCount has cleared found, so that fault asks for an array of
        // 0 entries and reports a count of 0.
        CrDeviceProperty* array = HandOutArrayLocked(s, deviceHandle, found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            array[i].SetCode(found[i].first);
            array[i].SetCurrentValue(found[i].second);
            array[i].SetValueType(ReportedType(found[i].first));
        }
        *properties = array;
        *numProperties = static_cast<CrInt32s>(found.size());
        call.Args()["count"] = found.size();
        return CrError_None;
    });
}

CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    return Serve(Op::ReleaseDeviceProperties, tsim::kErrInternal, [&](OpCall& call) {
        call.HandleArg(deviceHandle);
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        // A fault returns before the array is taken back, so the array still counts as handed out
        // after the failed call.
        if (call.TakeFault()) {
            return call.FaultCode();
        }
        // The handle and pointer are passed on unchecked: unlike the other two calls, this one
        // does not ask for an open device first.
        return TakeBackArrayLocked(s, call, deviceHandle, properties);
    });
}

CrError SetDeviceProperty(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    return Serve(Op::SetDeviceProperty, tsim::kErrInternal, [&](OpCall& call) {
        call.HandleArg(deviceHandle);
        // The arguments are logged before any check, so rejected writes show up in the call log as
        // well, a null property included.
        if (property != nullptr) {
            call.CodeArg("code", property->GetCode());
            call.ValueArg("value", property->GetCurrentValue());
            call.Args()["type"] = static_cast<std::uint32_t>(property->GetValueType());
        } else {
            call.Args()["property"] = nullptr;
        }
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        const auto device = OpenDeviceLocked(s, deviceHandle);
        // The same order as in GetSelectDeviceProperties: fault, then argument, then handle.
        // WriteLocked therefore runs only with an open device and a property.
        if (call.TakeFault()) {
            return call.FaultCode();
        }
        if (property == nullptr) {
            return tsim::kErrInvalidParam;
        }
        if (!device) {
            return tsim::kErrInvalidHandle;
        }
        return WriteLocked(s, *device, *property);
    });
}

} // namespace SCRSDK
