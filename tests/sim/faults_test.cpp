// Faults on the Nth call of an operation, once or sticky, in every kind.
#include "tests/sim/sim_support.h"

namespace simtest {
namespace {

using tsim::FaultKind;
using tsim::Op;

// Put into each fault that should fail with a code, so the tests can tell that the result came
// from the fault they added.
constexpr SCRSDK::CrError kCode = 0x8402;

// Two cameras are needed: device_ keeps camera 0 open for the whole test, and camera 1 stays free
// for the calls in Invoke that open and close a connection of their own. A second connection to
// camera 0 would be refused.
class Faults : public SimTest {
protected:
    void SetUp() override {
        tsim::Scenario s;
        s.cameras.resize(2);
        Configure(s);
        device_ = Open(0, cb_);
        ASSERT_NE(device_, 0);
    }

    // One ordinary call of `op`; returns the result the log shows for it.
    std::int64_t Invoke(Op op) {
        // Each case makes exactly one call of op, along with whatever other calls it needs. The
        // test's nth arithmetic depends on that, so a case must not call its own operation twice.
        switch (op) {
        case Op::Init:
            SCRSDK::Init(0);
            break;
        case Op::Release:
            SCRSDK::Release();
            // Without a new Init the next Invoke would find the SDK shut down and could not show a
            // normal Release.
            SCRSDK::Init(0);
            break;
        case Op::EnumCameraObjects:
        // Creating an info needs a record from a list, so both operations start with the same
        // enumeration. The null checks matter because either call may be the faulted one.
        case Op::CreateCameraObjectInfo: {
            SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
            SCRSDK::EnumCameraObjects(&list, 3);
            if (list != nullptr && op == Op::CreateCameraObjectInfo) {
                const auto* r = list->GetCameraObjectInfo(1);
                auto* info = SCRSDK::CreateCameraObjectInfo(r->GetMakerName(), r->GetModel(), r->GetProductCode(),
                                                            r->GetTransport(), r->GetSerialNumberLength(),
                                                            r->GetSerialNumber(), r->GetPortPath(), r->GetNetAddress(),
                                                            r->GetFingerprint(), r->GetPairingFlags());
                if (info != nullptr) {
                    info->Release();
                }
            }
            if (list != nullptr) {
                list->Release();
            }
            break;
        }
        case Op::Connect: {
            Recorder cb;
            const auto h = Open(1, cb);
            if (h != 0) {
                // Closing frees camera 1, so the next Invoke can connect to it again.
                Close(h);
            }
            break;
        }
        case Op::Disconnect:
            SCRSDK::Disconnect(device_);
            break;
        case Op::ReleaseDevice: {
            Recorder cb;
            const auto h = Open(1, cb);
            if (SCRSDK::ReleaseDevice(h) == 0) {
                // The handle was released here and not through Close, so it has to leave the
                // fixture's list of open handles by hand.
                std::erase(open_, h);
            } else {
                SCRSDK::Disconnect(h); // frees the camera for the next call
            }
            break;
        }
        case Op::SetSaveInfo:
            // The folder need not exist: SetSaveInfo still returns 0, and a missing folder shows
            // only when a transfer tries to write there.
            SCRSDK::SetSaveInfo(device_, Wide("/nowhere").c_str(), Wide("").c_str(), -1);
            break;
        case Op::GetSelectDeviceProperties:
        case Op::ReleaseDeviceProperties: {
            std::uint32_t code = tsim::kPropIso;
            SCRSDK::CrDeviceProperty* props = nullptr;
            SCRSDK::CrInt32s n = 0;
            SCRSDK::GetSelectDeviceProperties(device_, 1, &code, &props, &n);
            // When the read itself is faulted there may be no array to hand back.
            if (props != nullptr) {
                SCRSDK::ReleaseDeviceProperties(device_, props);
            }
            break;
        }
        case Op::SetDeviceProperty:
            Write(device_, tsim::kPropIso, 200, SCRSDK::CrDataType_Value32);
            break;
        case Op::SendCommand:
            SCRSDK::SendCommand(device_, 0, 0);
            break;
        case Op::CameraListRelease:
        case Op::CameraInfoRelease:
            break; // member calls: no fault applies
        }
        // The last logged entry is the call just made. With no entry the result is -1, which
        // neither Ok nor Failed can return, so a call that was never logged fails the comparison.
        const auto c = CallsOf(op);
        return c.empty() ? -1 : c.back().result;
    }

    Recorder cb_;
    SCRSDK::CrDeviceHandle device_ = 0;
};

// These three operations log 1 for success (a true result or an object), while the others log an
// error code, where 0 is success.
std::int64_t Ok(Op op) {
    return op == Op::Init || op == Op::Release || op == Op::CreateCameraObjectInfo ? 1 : 0;
}
// Derived from Ok: where success is 1, failure is 0; elsewhere failure is the fault's code,
// 0x8402.
std::int64_t Failed(Op op) {
    return Ok(op) == 1 ? 0 : kCode;
}

TEST_F(Faults, TheNthCallFailsOnceOrFromThenOn) {
    for (int i = 0; i < tsim::kOpCount; ++i) {
        const auto op = static_cast<Op>(i);
        for (const bool sticky : {false, true}) {
            SCOPED_TRACE(std::string(tsim::OpName(op)) + (sticky ? " sticky" : " once"));
            // Faults go first, since a sticky one from the previous round could break the Close
            // and Open below. The reopening is needed because Invoke may have closed device_, as
            // it does for Disconnect and Release.
            tsim::ClearFaults();
            Close(device_);
            device_ = Open(0, cb_);
            ASSERT_NE(device_, 0);
            tsim::Fault f;
            f.op = op;
            // The kind is looked up for each operation, as one kind does not suit them all.
            f.kind = tsim::RowOf(op).plain;
            // Plus two lets one call pass first. With 5 calls so far nth is 7: the first Invoke is
            // call 6 and works, the second is call 7 and fails, and the third is call 8, which
            // fails only if the fault is sticky. The count is read after the reopening, whose
            // calls it must include.
            f.nth = static_cast<std::uint32_t>(tsim::CallCount(op)) + 2;
            f.sticky = sticky;
            f.code = kCode;
            tsim::AddFault(f);
            EXPECT_EQ(Invoke(op), Ok(op));
            EXPECT_EQ(Invoke(op), Failed(op));
            EXPECT_EQ(CallsOf(op).back().fault, f.kind);
            EXPECT_EQ(Invoke(op), sticky ? Failed(op) : Ok(op));
        }
    }
}

TEST_F(Faults, AKindThatDoesNotApplyFailsThePlainWay) {
    tsim::Fault f;
    f.op = Op::Disconnect;
    // ZeroCount has no meaning for a call that returns only an error code. The fault is not
    // ignored but falls back to failing with f.code.
    f.kind = FaultKind::ZeroCount;
    f.nth = 1;
    f.code = kCode;
    EXPECT_FALSE(tsim::FaultApplies(f.op, f.kind));
    tsim::AddFault(f);
    EXPECT_EQ(SCRSDK::Disconnect(device_), kCode);
    tsim::Notice n;
    n.kind = tsim::NoticeKind::Error;
    // Fire reaches the callback without any sleep, so an immediate count of 1 shows that the
    // device still receives notices.
    tsim::Fire(n);
    EXPECT_EQ(cb_.Count("Error"), 1U) << "a faulted Disconnect leaves the device open";
}

TEST_F(Faults, CameraListShapes) {
    // index picks the element that is spoiled: 1 is the second, -1 is every one. models is what a
    // caller reading the list should see, in order.
    struct Case {
        const char* name;
        FaultKind kind;
        std::int32_t index;
        bool list;
        std::vector<std::string> models; // "-" null element, "0" null model
    };
    const Case cases[] = {
        {"null list", FaultKind::NullOut, -1, false, {}},
        {"empty list", FaultKind::ZeroCount, -1, true, {}},
        {"second element null", FaultKind::NullElement, 1, true, {"Tessarin Sim A", "-"}},
        {"every element null", FaultKind::NullElement, -1, true, {"-", "-"}},
        {"first model null", FaultKind::NullModel, 0, true, {"0", "Tessarin Sim B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsim::ClearFaults();
        tsim::Fault f;
        f.op = Op::EnumCameraObjects;
        f.kind = c.kind;
        f.index = c.index;
        // Taken afresh for each case, so the fault lands on the enumeration just below.
        f.nth = static_cast<std::uint32_t>(tsim::CallCount(Op::EnumCameraObjects)) + 1;
        tsim::AddFault(f);
        SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
        // These faults report success and spoil only the output, so a caller that checks nothing
        // but the error code would miss them.
        ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
        ASSERT_EQ(list != nullptr, c.list);
        if (list == nullptr) {
            continue;
        }
        std::vector<std::string> models;
        for (SCRSDK::CrInt32u i = 0; i < list->GetCount(); ++i) {
            const auto* r = list->GetCameraObjectInfo(i);
            // The element is tested before its model is read, as either may be null.
            models.push_back(r == nullptr ? "-" : r->GetModel() == nullptr ? "0" : Narrow(r->GetModel()));
        }
        EXPECT_EQ(models, c.models);
        list->Release();
    }
    // An empty list is still an object that must be released; only the null one has nothing to
    // return.
    EXPECT_EQ(tsim::LiveObjects().cameraLists, 0);
}

TEST_F(Faults, PropertyArrayShapes) {
    std::uint32_t code = tsim::kPropIso;
    for (const FaultKind kind : {FaultKind::NullOut, FaultKind::ZeroCount}) {
        SCOPED_TRACE(tsim::FaultKindName(kind));
        tsim::Fault f;
        f.op = Op::GetSelectDeviceProperties;
        f.kind = kind;
        f.nth = static_cast<std::uint32_t>(tsim::CallCount(Op::GetSelectDeviceProperties)) + 1;
        tsim::AddFault(f);
        SCRSDK::CrDeviceProperty* props = nullptr;
        // Starts at -1 so that a 0 below must have been written by the call.
        SCRSDK::CrInt32s n = -1;
        ASSERT_EQ(SCRSDK::GetSelectDeviceProperties(device_, 1, &code, &props, &n), 0U);
        if (kind == FaultKind::NullOut) {
            EXPECT_EQ(props, nullptr);
        } else {
            // A count of zero still comes with an array, which the caller owns and must release.
            ASSERT_NE(props, nullptr);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(SCRSDK::ReleaseDeviceProperties(device_, props), 0U);
        }
    }
    EXPECT_EQ(tsim::LiveObjects().propertyArrays, 0);
}

TEST_F(Faults, NullOutOnCreateAndConnect) {
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    const auto* r = list->GetCameraObjectInfo(1);
    // r belongs to the list, so both uses of this lambda must come before list->Release().
    const auto create = [&] {
        return SCRSDK::CreateCameraObjectInfo(r->GetMakerName(), r->GetModel(), r->GetProductCode(), r->GetTransport(),
                                              r->GetSerialNumberLength(), r->GetSerialNumber(), r->GetPortPath(),
                                              r->GetNetAddress(), r->GetFingerprint(), r->GetPairingFlags());
    };
    tsim::Fault f;
    f.op = Op::CreateCameraObjectInfo;
    f.kind = FaultKind::NullOut;
    f.nth = static_cast<std::uint32_t>(tsim::CallCount(f.op)) + 1;
    tsim::AddFault(f);
    EXPECT_EQ(create(), nullptr);

    // The fault was not sticky, so the same arguments now give an info, and it stays usable after
    // the list is gone.
    auto* info = create();
    list->Release();
    ASSERT_NE(info, nullptr);
    // f is used again with its kind still NullOut; only the operation and nth change.
    f.op = Op::Connect;
    f.nth = static_cast<std::uint32_t>(tsim::CallCount(f.op)) + 1;
    tsim::AddFault(f);
    Recorder cb;
    // A value that is neither 0 nor a likely handle, so any write by Connect would show.
    SCRSDK::CrDeviceHandle h = -5;
    EXPECT_EQ(SCRSDK::Connect(info, &cb, &h), 0U);
    info->Release();
    EXPECT_EQ(h, -5) << "handle not written";
    // Well past the default connect delay of 50 ms, so a Connected notice would have arrived by
    // now.
    tsim::SleepFor(100);
    EXPECT_EQ(cb.Count("Connected"), 0U);
    EXPECT_EQ(tsim::LiveObjects().devices, 1) << "only the fixture's device";
}

} // namespace
} // namespace simtest
