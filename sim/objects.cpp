// Camera lists, camera infos and property arrays: made, handed out, taken back,
// kept as tombstones once released. CrDeviceProperty itself, which counts the
// objects callers make and checks the elements of arrays. And the misuse record.
#include "sim/objects.h"

#include "sim/state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace tsim::detail {
namespace {

using SCRSDK::CrDeviceProperty;

// Lends raw pointers to callers and delays freeing them, so that late or repeated use can be named
// while the memory is still there. The HandOut functions register an object under the state lock
// and let go of its unique_ptr. A valid release moves it to a bounded queue of tombstones, whose
// oldest entry is freed on overflow; ForgetHandedOutLocked empties the queues. Getters and
// property members consult the released flags or the array table and report what they find. Locks
// are taken in the order state, array table, misuse log.
std::atomic<int> g_propertyObjects{0};
// Set while the simulator makes or frees the arrays it hands out, which
// count as property arrays, not as caller objects, and are not checked.
thread_local bool g_simOwned = false;

// The flag belongs to this thread, so objects that callers make on other threads still count. The
// destructor clears it instead of restoring the earlier value, so these guards must not be nested.
class SimOwned {
public:
    SimOwned() { g_simOwned = true; }
    ~SimOwned() { g_simOwned = false; }
    SimOwned(const SimOwned&) = delete;
    SimOwned& operator=(const SimOwned&) = delete;
};

// Counts CrChar units without the terminator, not bytes.
SCRSDK::CrInt32u LengthOf(const CrString& s) {
    return static_cast<SCRSDK::CrInt32u>(s.size());
}

constexpr std::size_t kMisusesKept = 100;

struct MisuseLog {
    Mutex m TESSARIN_ACQUIRED_AFTER(StateMutex());
    std::size_t count TESSARIN_GUARDED_BY(m) = 0;
    std::vector<Misuse> kept TESSARIN_GUARDED_BY(m);
};

// Made on first use and never deleted, so an object touched during static destruction still finds
// the log and its mutex. TheArrays does the same.
MisuseLog& TheMisuseLog() {
    static auto* l = new MisuseLog;
    return *l;
}

// The property arrays handed out, live and tombstones, by their first element.
// Under a lock of their own: element checks run inside calls that hold State::m
// (SetDeviceProperty reads its property there), and outside them.
struct PropertyArray {
    std::uint32_t id = 0;
    SCRSDK::CrDeviceHandle handle = 0;
    // The generation the array was made under; only arrays of the current one are in
    // objects.arrayCount.
    std::uint64_t config = 0;
    std::size_t count = 0;
    // At least 1, even when count is 0.
    std::size_t allocated = 0;
    bool released = false;
};

struct Arrays {
    Mutex m TESSARIN_ACQUIRED_AFTER(StateMutex()) TESSARIN_ACQUIRED_BEFORE(TheMisuseLog().m);
    std::map<const CrDeviceProperty*, PropertyArray> byStart TESSARIN_GUARDED_BY(m);
    std::deque<CrDeviceProperty*> released TESSARIN_GUARDED_BY(m); // tombstones, oldest first
};

Arrays& TheArrays() {
    static auto* a = new Arrays;
    return *a;
}

std::string ArrayName(const PropertyArray& a) {
    return "property array " + std::to_string(a.id);
}

// A misuse of `member` on `element`, when it lies in an array handed out.
void CheckElement(const CrDeviceProperty* element, const char* member) noexcept {
    // Also prevents a deadlock: TakeBackArrayLocked assigns to elements while holding arrays.m,
    // which the lookup below would lock again.
    if (g_simOwned) {
        return;
    }
    try {
        std::optional<std::pair<MisuseKind, std::string>> found;
        {
            Arrays& arrays = TheArrays();
            const MutexLock lock(arrays.m);
            // This finds the first array that starts after the element, so the one before it is
            // the only array that can contain it. If there is none before it, the element lies in
            // no array of ours.
            auto it = arrays.byStart.upper_bound(element);
            if (it == arrays.byStart.begin()) {
                return;
            }
            --it;
            const CrDeviceProperty* start = it->first;
            const PropertyArray& a = it->second;
            // The element may belong to an unrelated object, and std::less orders such pointers
            // where a plain < need not.
            if (!std::less<const CrDeviceProperty*>{}(element, start + a.allocated)) {
                return;
            }
            const auto index = static_cast<std::size_t>(element - start);
            const std::string where = ArrayName(a) + ": " + member + " of element " + std::to_string(index);
            if (a.released) {
                found.emplace(MisuseKind::AfterRelease, where + " after its release");
            } else if (index >= a.count) {
                // Since allocated is max(count, 1), only the placeholder of an empty array gets
                // here: count 0, allocated 1, index 0. With a count of 5, element 5 lies beyond
                // the allocation and has already been passed over above.
                found.emplace(MisuseKind::OutOfRange, where + " with a count of " + std::to_string(a.count));
            }
        }
        // Reported after arrays.m is let go, so other threads' element checks do not wait for the
        // printing.
        if (found) {
            ReportMisuse(found->first, std::move(found->second));
        }
    } catch (...) {
        // an allocation failed while describing it; nothing to report with
    }
}

// Kept first: should that fail (out of memory), the object stays as it was.
void RetireListLocked(State& s, CameraList* list) TESSARIN_REQUIRES(StateMutex()) {
    auto& tombs = s.objects.releasedLists;
    tombs.emplace_back(list);
    list->Retire();
    // A list from an earlier configuration is not in the current count, so subtracting it would
    // make the count too low.
    if (list->Config() == s.configGen) {
        --s.objects.lists;
    }
    if (tombs.size() > kTombstones) {
        // The local keeps the items alive while their addresses are taken out of infos; the list
        // and its records are freed at the end of this block.
        const std::unique_ptr<CameraList> oldest = std::move(tombs.front());
        tombs.pop_front();
        for (const auto& item : oldest->Items()) {
            if (item) {
                s.objects.infos.erase(item.get());
            }
        }
    }
}

// Same steps as for a list. The infos entry lasts as long as the tombstone, so FindInfoLocked
// still recognises a released copy.
void RetireCopyLocked(State& s, CameraInfo* copy) TESSARIN_REQUIRES(StateMutex()) {
    auto& tombs = s.objects.releasedCopies;
    tombs.emplace_back(copy);
    copy->MarkReleased();
    if (copy->Config() == s.configGen) {
        --s.objects.copies;
    }
    if (tombs.size() > kTombstones) {
        // Must come before pop_front, which frees the object whose address is the key.
        s.objects.infos.erase(tombs.front().get());
        tombs.pop_front();
    }
}

} // namespace

// The total keeps rising after the kept list is full. With 150 misuses, the first 100 are printed
// and kept, the 101st prints the closing line, and the other 49 only raise the count.
void ReportMisuse(MisuseKind kind, std::string what) noexcept {
    MisuseLog& l = TheMisuseLog();
    const MutexLock lock(l.m);
    ++l.count;
    if (l.kept.size() < kMisusesKept) {
        // Printed before the push, which moves the text away and may fail.
        std::fprintf(stderr, "Cr_Core: misuse: %s\n", what.c_str());
        try {
            l.kept.push_back(Misuse{kind, std::move(what)});
        } catch (...) {
            // still counted
        }
    } else if (l.count == kMisusesKept + 1) {
        std::fprintf(stderr, "Cr_Core: misuse: more than %u; the rest are counted, not printed\n",
                     static_cast<unsigned>(kMisusesKept));
    }
}

std::size_t MisuseTotal() {
    MisuseLog& l = TheMisuseLog();
    const MutexLock lock(l.m);
    return l.count;
}

std::vector<Misuse> KeptMisuses() {
    MisuseLog& l = TheMisuseLog();
    const MutexLock lock(l.m);
    return l.kept;
}

void ForgetMisuses() {
    MisuseLog& l = TheMisuseLog();
    const MutexLock lock(l.m);
    l.count = 0;
    l.kept.clear();
}

// The caller holds the result until CameraList::Release takes it back. The number and the live
// count advance last, so a failed hand-out uses up neither.
SCRSDK::ICrEnumCameraObjectInfo* HandOutListLocked(State& s, std::vector<std::unique_ptr<CameraInfo>> items,
                                                   std::uint32_t* id) {
    *id = s.objects.nextList;
    auto list = std::make_unique<CameraList>(std::move(items), *id, s.configGen);
    const auto& held = list->Items();
    try {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (held[i]) {
                held[i]->Place(*id, static_cast<std::uint32_t>(i));
                s.objects.infos[held[i].get()] = held[i].get();
            }
        }
    } catch (...) {
        // The list is freed as the exception leaves, so entries already made would be left
        // pointing at dead objects. Erasing a null key or one never entered does nothing.
        for (const auto& item : held) {
            s.objects.infos.erase(item.get());
        }
        throw;
    }
    ++s.objects.nextList;
    ++s.objects.lists;
    return list.release();
}

// The copy shares the record and so does not depend on the list it came from. It is made with
// nullModel false, so it shows the record's model even where the list's entry answers null.
SCRSDK::ICrCameraObjectInfo* HandOutCopyLocked(State& s, std::shared_ptr<const CameraRecord> record, int camera,
                                               std::uint32_t* id) {
    auto made = std::make_unique<CameraInfo>(std::move(record), camera, true, false, s.configGen);
    *id = s.objects.nextCopy;
    made->Place(*id, 0);
    s.objects.infos[made.get()] = made.get();
    ++s.objects.nextCopy;
    ++s.objects.copies;
    return made.release();
}

// Compares addresses without dereferencing info, so any pointer may be passed. The result can be a
// released object whose tombstone is still kept.
const CameraInfo* FindInfoLocked(const State& s, const SCRSDK::ICrCameraObjectInfo* info) {
    const auto it = s.objects.infos.find(info);
    return it == s.objects.infos.end() ? nullptr : it->second;
}

SCRSDK::CrDeviceProperty* HandOutArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, std::size_t count) {
    PropertyArray a;
    a.id = s.objects.nextArray;
    a.handle = handle;
    a.config = s.configGen;
    a.count = count;
    a.allocated = std::max<std::size_t>(count, 1);
    Arrays& arrays = TheArrays();
    const MutexLock lock(arrays.m);
    // Declared before the array so that, if the map insertion throws, the elements are destroyed
    // with the flag still set. Otherwise they would lower g_propertyObjects without ever having
    // raised it.
    const SimOwned owned;
    std::unique_ptr<CrDeviceProperty[]> array(new CrDeviceProperty[a.allocated]);
    arrays.byStart[array.get()] = a;
    ++s.objects.nextArray;
    ++s.objects.arrayCount;
    return array.release();
}

// A refused array is left as it was, so after a wrong handle it can still be released with the
// right one.
SCRSDK::CrError TakeBackArrayLocked(State& s, OpCall& call, SCRSDK::CrDeviceHandle handle,
                                    SCRSDK::CrDeviceProperty* array) {
    if (array == nullptr) {
        return kErrInvalidParam;
    }
    Arrays& arrays = TheArrays();
    const MutexLock lock(arrays.m);
    const auto it = arrays.byStart.find(array);
    // An array whose tombstone has been dropped is unknown here too, so releasing it yet again is
    // reported as Foreign, not as DoubleRelease.
    if (it == arrays.byStart.end()) {
        call.MisuseArg(MisuseKind::Foreign, "ReleaseDeviceProperties: an array the simulator did not hand out");
        return kErrInvalidParam;
    }
    PropertyArray& a = it->second;
    if (a.released) {
        call.MisuseArg(MisuseKind::DoubleRelease, ArrayName(a) + ": released again");
        return kErrInvalidParam;
    }
    if (a.handle != handle) {
        call.MisuseArg(MisuseKind::WrongHandle, ArrayName(a) + ", read from device " + std::to_string(a.handle) +
                                                    ", released with device " + std::to_string(handle));
        return kErrInvalidHandle;
    }
    // Queued before it is marked: if the push throws, the array is still live and can be released
    // later.
    arrays.released.push_back(array);
    a.released = true;
    const SimOwned owned;
    for (std::size_t i = 0; i < a.allocated; ++i) {
        array[i] = CrDeviceProperty(); // a stale read answers with nothing
    }
    if (a.config == s.configGen) {
        --s.objects.arrayCount;
    }
    if (arrays.released.size() > kTombstones) {
        CrDeviceProperty* oldest = arrays.released.front();
        arrays.released.pop_front();
        // Leaves the table before its memory is freed, because a later allocation may get the same
        // address.
        arrays.byStart.erase(oldest);
        delete[] oldest;
    }
    return SCRSDK::CrError_None;
}

// Drops tombstones of every generation. Lists and copies not yet released stay, but unreleased
// arrays stay only if they carry the current configGen, so what is freed depends on whether
// configGen has been raised before the call.
void ForgetHandedOutLocked(State& s) {
    for (const auto& list : s.objects.releasedLists) {
        for (const auto& item : list->Items()) {
            if (item) {
                s.objects.infos.erase(item.get());
            }
        }
    }
    s.objects.releasedLists.clear();
    for (const auto& copy : s.objects.releasedCopies) {
        s.objects.infos.erase(copy.get());
    }
    s.objects.releasedCopies.clear();
    Arrays& arrays = TheArrays();
    const MutexLock lock(arrays.m);
    const SimOwned owned;
    for (CrDeviceProperty* array : arrays.released) {
        // Also keeps the erase_if below from deleting the same array a second time.
        arrays.byStart.erase(array);
        delete[] array;
    }
    arrays.released.clear();
    // Never given back (a failed release) and no longer counted: no device of
    // theirs is left to give them back.
    const auto current = s.configGen; // the analysis does not follow the lock into the lambda
    std::erase_if(arrays.byStart, [&](const auto& entry) {
        if (entry.second.config == current) {
            return false;
        }
        delete[] entry.first;
        return true;
    });
}

int PropertyObjects() {
    return g_propertyObjects.load();
}

CameraInfo::CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool nullModel,
                       std::uint64_t config)
    : record_(std::move(record)), camera_(camera), owned_(owned), nullModel_(nullModel), config_(config) {}

// id_ is the copy's own number when owned_, otherwise the number of its list. With id_ 3 and
// index_ 1, a copy is "camera info 3" and a list entry is "record 1 of camera list 3".
std::string CameraInfo::Name() const {
    if (owned_) {
        return "camera info " + std::to_string(id_);
    }
    return "record " + std::to_string(index_) + " of camera list " + std::to_string(id_);
}

const char* CameraInfo::Gone() const {
    return owned_ ? " after its release" : " after its list's release";
}

// The getters call this first and answer null or 0 when it fails. It reads an atomic flag and does
// not take the state lock.
bool CameraInfo::Usable(const char* member) const {
    if (!released_.load()) {
        return true;
    }
    ReportMisuseOf(MisuseKind::AfterRelease, [&] { return Name() + ": " + member + Gone(); });
    return false;
}

// Only a copy is retired by its own Release. A record is owned by its list, so freeing it here
// would free it twice; it is reported and stays usable. Testing and retiring under one lock keeps
// two threads from both retiring the same copy.
void CameraInfo::Release() {
    Serve(Op::CameraInfoRelease, kErrInternal, [&](OpCall& call) {
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        if (!owned_) {
            call.Args()["list"] = id_;
            call.Args()["index"] = index_;
            if (released_.load()) {
                call.MisuseArg(MisuseKind::AfterRelease, Name() + ": Release" + Gone());
            } else {
                call.MisuseArg(MisuseKind::RecordRelease, Name() + ": released on its own; its list frees it");
            }
            return SCRSDK::CrError_None;
        }
        call.Args()["info"] = id_;
        if (released_.load()) {
            call.MisuseArg(MisuseKind::DoubleRelease, Name() + ": released again");
        } else {
            RetireCopyLocked(s, this);
        }
        return SCRSDK::CrError_None;
    });
}

const SCRSDK::CrChar* CameraInfo::GetMakerName() const {
    if (!Usable("GetMakerName")) {
        return nullptr;
    }
    return record_->maker.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetMakerNameLength() const {
    if (!Usable("GetMakerNameLength")) {
        return 0;
    }
    return LengthOf(record_->maker);
}
const SCRSDK::CrChar* CameraInfo::GetModel() const {
    if (!Usable("GetModel")) {
        return nullptr;
    }
    // The flag is in this object because the record is shared and const, so one entry can hide its
    // model without affecting others.
    return nullModel_ ? nullptr : record_->model.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetModelLength() const {
    if (!Usable("GetModelLength")) {
        return 0;
    }
    return nullModel_ ? 0 : LengthOf(record_->model);
}
SCRSDK::CrInt16u CameraInfo::GetProductCode() const {
    if (!Usable("GetProductCode")) {
        return 0;
    }
    return record_->productCode;
}
const SCRSDK::CrInt8u* CameraInfo::GetSerialNumber() const {
    if (!Usable("GetSerialNumber")) {
        return nullptr;
    }
    return record_->serial.empty() ? nullptr : record_->serial.data();
}
SCRSDK::CrInt32u CameraInfo::GetSerialNumberLength() const {
    if (!Usable("GetSerialNumberLength")) {
        return 0;
    }
    // Not the vector's size, which includes the zero padding.
    return record_->serialLength;
}
SCRSDK::CrInt32u CameraInfo::GetTransport() const {
    if (!Usable("GetTransport")) {
        return 0;
    }
    return record_->transport;
}
const SCRSDK::CrChar* CameraInfo::GetTransportName() const {
    if (!Usable("GetTransportName")) {
        return nullptr;
    }
    return record_->transportName.c_str();
}
const SCRSDK::CrChar* CameraInfo::GetPortPath() const {
    if (!Usable("GetPortPath")) {
        return nullptr;
    }
    return record_->portPath.c_str();
}
const SCRSDK::CrInt8u* CameraInfo::GetNetAddress() const {
    if (!Usable("GetNetAddress")) {
        return nullptr;
    }
    return record_->netAddress.empty() ? nullptr : record_->netAddress.data();
}
SCRSDK::CrInt32u CameraInfo::GetNetAddressLength() const {
    if (!Usable("GetNetAddressLength")) {
        return 0;
    }
    // A fixed length for the same reason: the vector may be longer than the address.
    return record_->netAddress.empty() ? 0 : kNetAddressLength;
}
const SCRSDK::CrInt8u* CameraInfo::GetFingerprint() const {
    if (!Usable("GetFingerprint")) {
        return nullptr;
    }
    return record_->fingerprint.empty() ? nullptr : record_->fingerprint.data();
}
SCRSDK::CrInt32u CameraInfo::GetFingerprintLength() const {
    if (!Usable("GetFingerprintLength")) {
        return 0;
    }
    return record_->fingerprint.empty() ? 0 : kFingerprintLength;
}
SCRSDK::CrInt32u CameraInfo::GetPairingFlags() const {
    if (!Usable("GetPairingFlags")) {
        return 0;
    }
    return record_->pairingFlags;
}

std::string CameraList::Name() const {
    return "camera list " + std::to_string(id_);
}

// Marks the records as well, so a pointer obtained earlier from GetCameraObjectInfo also reports
// its use after the list's release.
void CameraList::Retire() {
    released_.store(true);
    for (const auto& item : items_) {
        if (item) {
            item->MarkReleased();
        }
    }
}

// A released list answers 0, so a loop bounded by it does not run.
SCRSDK::CrInt32u CameraList::GetCount() const {
    if (released_.load()) {
        ReportMisuseOf(MisuseKind::AfterRelease, [&] { return Name() + ": GetCount after its release"; });
        return 0;
    }
    return static_cast<SCRSDK::CrInt32u>(items_.size());
}

const SCRSDK::ICrCameraObjectInfo* CameraList::GetCameraObjectInfo(SCRSDK::CrInt32u index) const {
    const auto call = [&] { return Name() + ": GetCameraObjectInfo(" + std::to_string(index) + ")"; };
    if (released_.load()) {
        ReportMisuseOf(MisuseKind::AfterRelease, [&] { return call() + " after its release"; });
        return nullptr;
    }
    if (index >= items_.size()) {
        ReportMisuseOf(MisuseKind::OutOfRange,
                       [&] { return call() + " with a count of " + std::to_string(items_.size()); });
        return nullptr;
    }
    // The list keeps ownership. An empty entry gives null here without counting as misuse.
    return items_[index].get();
}

// The tombstone is what lets a second release read released_ and id_; that works until enough
// later releases push this list out of the queue.
void CameraList::Release() {
    Serve(Op::CameraListRelease, kErrInternal, [&](OpCall& call) {
        call.Args()["list"] = id_;
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        if (released_.load()) {
            call.MisuseArg(MisuseKind::DoubleRelease, Name() + ": released again");
        } else {
            RetireListLocked(s, this);
        }
        return SCRSDK::CrError_None;
    });
}

} // namespace tsim::detail

namespace SCRSDK {

using tsim::detail::CheckElement;
using tsim::detail::g_propertyObjects;
using tsim::detail::g_simOwned;

CrDeviceProperty::CrDeviceProperty() : code_(0), valueType_(static_cast<CrDataType>(0)), currentValue_(0) {
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

// Mirrors the constructors: an element made under SimOwned must also be destroyed under it, or the
// count drifts.
CrDeviceProperty::~CrDeviceProperty() {
    if (!g_simOwned) {
        --g_propertyObjects;
    }
}

// Only the source is checked.
CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other)
    : code_(other.code_), valueType_(other.valueType_), currentValue_(other.currentValue_) {
    CheckElement(&other, "copy");
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

// Checks report but do not refuse, and the assignment still goes ahead. In a released or empty
// array it lands in memory that the tombstone or placeholder keeps allocated.
CrDeviceProperty& CrDeviceProperty::operator=(const CrDeviceProperty& other) {
    CheckElement(this, "assignment");
    CheckElement(&other, "copy");
    code_ = other.code_;
    valueType_ = other.valueType_;
    currentValue_ = other.currentValue_;
    return *this;
}

void CrDeviceProperty::SetCode(CrInt32u code) {
    CheckElement(this, "SetCode");
    code_ = code;
}
// TakeBackArrayLocked resets the elements, so a released one answers 0 unless it was written to
// afterwards.
CrInt32u CrDeviceProperty::GetCode() const {
    CheckElement(this, "GetCode");
    return code_;
}
void CrDeviceProperty::SetCurrentValue(CrInt64u value) {
    CheckElement(this, "SetCurrentValue");
    currentValue_ = value;
}
CrInt64u CrDeviceProperty::GetCurrentValue() const {
    CheckElement(this, "GetCurrentValue");
    return currentValue_;
}
void CrDeviceProperty::SetValueType(CrDataType type) {
    CheckElement(this, "SetValueType");
    valueType_ = type;
}
CrDataType CrDeviceProperty::GetValueType() const {
    CheckElement(this, "GetValueType");
    return valueType_;
}

} // namespace SCRSDK
