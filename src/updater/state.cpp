/*
 * Keeps the updater's state in one process-wide object and hands out copies or moved-out values,
 * no references into it. Writers of the snapshot go through publish, which edits a copy, stores it
 * and emits it under one hold of the data lock; the pending offer and the kept package sit behind
 * that same lock. The operation mutex and the busy flag are separate from it, so a long check or
 * installation does not block readers of the record.
 */
#include "updater/state.h"

#include <atomic>
#include <exception>

namespace updater {
namespace {

using Ordered = shell::OrderedJson;

struct Data {
    Snapshot snapshot;
    std::optional<Offer> pending_update;
    std::optional<Package> downloaded_package;
};

// A mutex that stays unusable once a holder left it by an exception, so no
// half-changed record is ever sent or read.
class DataLock {
public:
    class Held {
    public:
        // The count taken here lets the destructor tell a new exception from one already in
        // flight: 0 on entry and 1 on exit poisons the data, 1 and 1 (used during unwinding) does
        // not.
        explicit Held(DataLock& owner) : lock_(owner.mutex_), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        ~Held() {
            // Runs before lock_ is destroyed, so poisoned_ is still written under the mutex.
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        Data& data() { return owner_.data_; }

    private:
        std::unique_lock<std::mutex> lock_;
        DataLock& owner_;
        int exceptions_;
    };

    shell::Result<std::unique_ptr<Held>> lock() {
        auto held = std::make_unique<Held>(*this);
        // Read only once Held owns the mutex; on failure, destroying held unlocks it again.
        if (poisoned_) return shell::fail(kPoisoned);
        return held;
    }
    void poison() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        poisoned_ = false;
        data_ = Data{};
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    Data data_;              // guarded by mutex_
};

struct UpdateState {
    DataLock data;
    std::mutex operation;
    std::atomic<bool> busy{false};
};

UpdateState& state() {
    // Never deleted, so a thread still running while the process exits finds the mutexes intact.
    static auto* s = new UpdateState();
    return *s;
}

template <class T>
Ordered or_null(const std::optional<T>& value) {
    return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace

shell::Json to_json(const Snapshot& s) { return shell::ordered_answer(to_ordered_json(s)); }

shell::OrderedJson to_ordered_json(const Snapshot& s) {
    Ordered out = Ordered::object();
    out["revision"] = s.revision;
    out["phase"] = s.phase;
    out["currentVersion"] = s.current_version;
    out["latestVersion"] = or_null(s.latest_version);
    out["notes"] = or_null(s.notes);
    out["downloaded"] = s.downloaded;
    out["total"] = or_null(s.total);
    out["error"] = or_null(s.error);
    return out;
}

bool is_working_phase(std::string_view phase) {
    return phase == "downloading" || phase == "verifying" || phase == "installing";
}

shell::Status allowed(const std::string& label) {
    if (label == "main" || label == "settings" || label == kWindowLabel) return shell::ok();
    return shell::fail(kOpenFromApp);
}

// The mutex is not recursive: `change` must not call publish, snapshot or anything else that takes
// the data lock. If it throws, the stored record is unchanged but the lock is poisoned.
shell::Result<Snapshot> publish(const std::function<void(Snapshot&)>& change) {
    auto held = state().data.lock();
    if (!held) return held.take_error();
    Snapshot& record = held.value()->data().snapshot;
    Snapshot next = record;
    change(next);
    // Set after `change`, so a callback cannot alter the sequence: revision 4 is always followed
    // by 5.
    next.revision = record.revision + 1;
    record = next;
    shell::emit_to(kWindowLabel, kStateEvent, to_json(next));
    return next;
}

shell::Result<Snapshot> snapshot() {
    auto held = state().data.lock();
    if (!held) return held.take_error();
    return held.value()->data().snapshot;
}

shell::Result<std::optional<Offer>> pending_offer() {
    auto held = state().data.lock();
    if (!held) return held.take_error();
    return held.value()->data().pending_update;
}

shell::Status record_check_answer(std::optional<Offer> offer) {
    std::optional<Package> dropped;
    {
        auto held = state().data.lock();
        if (!held) return held.take_error();
        Data& data = held.value()->data();
        data.pending_update = std::move(offer);
        // Dropped whatever the new answer is, so a kept package never outlives the offer it was
        // downloaded for.
        dropped = std::exchange(data.downloaded_package, std::nullopt);
    }
    if (dropped) discard_package(*dropped);  // disk work outside the lock
    return shell::ok();
}

shell::Result<std::optional<Package>> take_kept_package() {
    auto held = state().data.lock();
    if (!held) return held.take_error();
    // std::exchange empties the slot; a plain move would leave the optional engaged. The caller
    // now owns the file and must install, keep or discard it.
    return std::exchange(held.value()->data().downloaded_package, std::nullopt);
}

shell::Status keep_package(Package package) {
    std::optional<Package> replaced;
    {
        auto held = state().data.lock();
        if (!held) return held.take_error();
        replaced = std::exchange(held.value()->data().downloaded_package, std::move(package));
    }
    if (replaced) discard_package(*replaced);
    return shell::ok();
}

void discard_kept_package() {
    auto taken = take_kept_package();
    if (taken && taken.value()) discard_package(*taken.value());
}

void set_busy(bool busy) { state().busy.store(busy); }
bool busy() { return state().busy.load(); }

// The operation lasts as long as the returned lock lives. With try_operation the caller must test
// owns_lock(), since a failed try still returns an object.
std::unique_lock<std::mutex> wait_for_operation() { return std::unique_lock<std::mutex>(state().operation); }
std::unique_lock<std::mutex> try_operation() { return std::unique_lock<std::mutex>(state().operation, std::try_to_lock); }

void on_window_event(const std::string& label, shell::WindowEvent& event) {
    if (label == "main" && event.kind == shell::WindowEventKind::Destroyed) {
        // Only the main window reports activity, so once it is gone nobody else would clear the
        // flag.
        set_busy(false);
    } else if (label == kWindowLabel && event.kind == shell::WindowEventKind::Destroyed) {
        shell::emit(kWindowClosedEvent, shell::Json(nullptr));
    } else if (label == kWindowLabel && event.kind == shell::WindowEventKind::CloseRequested) {
        auto held = state().data.lock();
        // A record nobody can read any more must not keep the window open.
        if (held && is_working_phase(held.value()->data().snapshot.phase)) event.close_prevented = true;
    }
}

void reset_for_tests() {
    // Must precede the reset, which forgets the package's path.
    discard_kept_package();
    state().data.reset();
    state().busy.store(false);
}

void poison_for_tests() { state().data.poison(); }

}  // namespace updater
