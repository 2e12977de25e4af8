/*
 * Runs update checks and installations and exposes them as window commands. A check asks the
 * endpoint, records the offer and then publishes the outcome; an installation takes that offer,
 * downloads its package or reuses a kept one, puts it in place and restarts the program. Both hold
 * the operation lock for their whole work, so the offer cannot change under a running
 * installation. Progress and most failures reach the window through the published record, while a
 * command's own error is mainly for refusals, store failures and a poisoned lock.
 */
#include "updater/updater.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "conversion_jobs/jobs.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/main_thread.h"
#include "shell/store.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;
// Shortest time between two progress publications, so that small chunks do not flood the window
// with events.
constexpr std::chrono::milliseconds kProgressInterval{100};

// The leveled diagnostic log: shown only when GLib's debug output is asked for.
void warn(const char* prefix, const std::string& text) { g_debug("%s%s", prefix, text.c_str()); }

uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would become a huge number when
    // cast to unsigned.
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

shell::Status store_time(const char* key, uint64_t seconds) {
    if (auto set = shell::store::set(kStoreFile, key, shell::Json(seconds)); !set) return set;
    return shell::store::save(kStoreFile);
}

// The detailed text goes to the debug log only; the record gets a fixed sentence. The result is a
// successful one holding the "error" snapshot, so callers must look at the phase to see that the
// check failed. The pending offer and the kept package stay as they were.
shell::Result<Snapshot> failed_at_service(const std::string& text) {
    warn("Update check failed: ", text);
    return publish([](Snapshot& s) {
        s.phase = "error";
        s.error = kCheckFailed;
    });
}

shell::Result<shell::Json> answer(shell::Result<Snapshot> snapshot) {
    if (!snapshot) return snapshot.take_error();
    return to_json(snapshot.value());
}

// Publishes "available" with a sentence; the end of every failed attempt.
void back_to_available(const std::string& sentence) {
    (void)publish([&](Snapshot& s) {
        // Version and notes are left in the record, so the window can still present the offer for
        // another attempt.
        s.phase = "available";
        s.error = sentence;
    });
}

// Kept until the process ends: conversions stay refused while it restarts.
std::optional<conversion_jobs::UpdateReservation>& held_reservation() {
    // Lives on the heap and is never deleted, so no destructor at exit gives the reservation back
    // early.
    static auto* held = new std::optional<conversion_jobs::UpdateReservation>();
    return *held;
}
void hold_until_exit(conversion_jobs::UpdateReservation reservation) { held_reservation().emplace(std::move(reservation)); }

// Takes over the package: every path ends with it installed, kept or discarded. The caller must
// hold the operation lock.
shell::Result<shell::Json> install_with_package(const Config& config, const std::string& program, Package package) {
    // Last refusals, with the package in hand.
    std::optional<std::string> refusal;
    std::optional<conversion_jobs::UpdateReservation> reservation;
    // install() tested this before the download, but a conversion may have begun since. The
    // reservation then closes the remaining gap by refusing new conversions during the
    // installation.
    if (busy()) {
        refusal = kFinishFirst;
    } else if (auto reserved = conversion_jobs::reserve_update_install(); !reserved) {
        refusal = reserved.error();
    } else {
        reservation.emplace(std::move(reserved).value());
    }
    if (refusal) {
        // A refusal here is no fault of the package, so it is kept and the next attempt skips the
        // download. keep_package gets a copy, which leaves the path available for removal if
        // keeping fails.
        if (auto kept = keep_package(package); !kept) discard_package(package);
        back_to_available(*refusal);
        return shell::Json(nullptr);
    }

    (void)publish([](Snapshot& s) {
        s.phase = "installing";
        s.error = std::nullopt;
    });
    try {
        shell::Status installed = install_package(package, program);
        // Only started once the new file is in place. On success the phase stays "installing", so
        // checks keep answering at once and the update window stays open until the process ends.
        if (installed) installed = restart(config, program);
        if (installed) {
            // Without this move the local reservation would be released on return, and conversions
            // could start while the program is going down.
            hold_until_exit(std::move(*reservation));
            return shell::Json(nullptr);
        }
        warn("Update installation failed: ", installed.error());
    } catch (const std::exception& e) {
        // An abnormal end still leaves a window that can close and a program that can quit.
        discard_package(package);
        reservation.reset();
        back_to_available(kInstallFailed);
        return shell::fail(e.what());
    }
    // Also reached when only the restart failed; the package has then already been renamed into
    // place and the removal finds nothing.
    discard_package(package);
    reservation.reset();  // conversions may start again at once
    back_to_available(kInstallFailed);
    return shell::Json(nullptr);
}

}  // namespace

std::optional<uint64_t> stored_seconds(const std::optional<shell::Json>& value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Tested first so that values above the int64_t maximum are not read through a signed type. A
    // stored 1.5 or "123" was already turned away above, and -5 is turned away below.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    int64_t signed_value = value->get<int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<uint64_t>(signed_value);
}

// With a success at 1,000,000, a check at 1,086,399 is skipped (86,399 s) and one at 1,086,400 is
// not. After a failed check only the attempt counts: tried at 1,000,000, the next may run from
// 1,003,600.
bool throttled(uint64_t now, std::optional<uint64_t> last_success, std::optional<uint64_t> last_attempt) {
    // Comparing before subtracting keeps the unsigned difference from wrapping when the clock was
    // set back.
    if (last_success && now >= *last_success && now - *last_success < kSuccessInterval) return true;
    if (last_attempt && now >= *last_attempt && now - *last_attempt < kAttemptInterval) return true;
    return false;
}

shell::Result<Snapshot> check(bool force) {
    {
        // Looked at before waiting, because an installation holds the operation lock throughout
        // and the caller would otherwise hang until it ended.
        auto current = snapshot();
        if (!current) return current.take_error();
        if (is_working_phase(current.value().phase)) return current;
    }
    auto operation = wait_for_operation();

    // The times are read after the wait, so a check that finished meanwhile counts: of two
    // unforced checks started together, the second is normally skipped.
    auto success = shell::store::get(kStoreFile, kLastSuccessKey);
    if (!success) return success.take_error();
    auto attempt = shell::store::get(kStoreFile, kLastAttemptKey);
    if (!attempt) return attempt.take_error();
    if (!force && throttled(now_seconds(), stored_seconds(success.value()), stored_seconds(attempt.value())))
        return snapshot();

    Config config = current_config();
    auto checking = publish([&](Snapshot& s) {
        s.phase = "checking";
        s.error = std::nullopt;
        s.current_version = config.version;
    });
    if (!checking) return checking.take_error();
    // Saved before the endpoint is asked, so a query that fails or times out still counts as an
    // attempt and holds back the next unforced check.
    if (auto saved = store_time(kLastAttemptKey, now_seconds()); !saved) {
        // "checking" must not stay behind with nobody left to end it.
        warn("Update check failed: ", saved.error());
        (void)publish([](Snapshot& s) {
            s.phase = "error";
            s.error = kCheckFailed;
        });
        return saved.take_error();
    }

    CheckOutcome outcome = ask_endpoint(config);
    if (outcome.end == CheckOutcome::End::TimedOut) return failed_at_service(kCheckTimedOut);
    if (outcome.end == CheckOutcome::End::Failed) return failed_at_service(outcome.failure);

    // Copied because the original is moved into the shared state on the next line, while the last
    // publication still needs its version and notes.
    std::optional<Offer> offer = outcome.offer;
    // Comes before "available" is published; a window reacting to that phase at once must find the
    // offer in install().
    if (auto recorded = record_check_answer(std::move(outcome.offer)); !recorded) return recorded.take_error();
    // The answer is shown even when its time could not be kept.
    if (auto saved = store_time(kLastSuccessKey, now_seconds()); !saved)
        warn("Couldn't keep the update check time: ", saved.error());
    return publish([&](Snapshot& s) {
        s.phase = offer ? "available" : "current";
        s.latest_version = offer ? std::optional<std::string>(offer->version) : std::nullopt;
        s.notes = offer ? offer->notes : std::nullopt;
        s.error = std::nullopt;
        s.downloaded = 0;
        s.total = std::nullopt;
    });
}

shell::Result<shell::Json> install() {
    // Tried rather than waited for, so a second click is refused instead of queued. The lock is
    // held until this function returns, restart included.
    auto operation = try_operation();
    if (!operation.owns_lock()) return shell::fail("An update is already in progress");
    if (busy()) return shell::fail(kFinishFirst);
    auto program = program_file(std::getenv("APPIMAGE"));
    if (!program) return shell::fail(kNeedsAppImage);
    auto offer = pending_offer();
    if (!offer) return offer.take_error();
    if (!offer.value()) return shell::fail("Check for an update first");
    // Taken only after every refusal above, since taking empties the slot and an early return
    // would lose track of the file.
    auto kept = take_kept_package();
    if (!kept) return kept.take_error();
    Config config = current_config();
    // No download or second signature check here: only packages that passed verification are kept,
    // and each new check answer drops them.
    if (kept.value()) return install_with_package(config, *program, *kept.value());

    (void)publish([](Snapshot& s) {
        s.phase = "downloading";
        s.error = std::nullopt;
        s.downloaded = 0;
        s.total = std::nullopt;
    });
    uint64_t received = 0;
    auto last_progress = Clock::now();
    DownloadHandlers handlers;
    // Captures locals by reference, so the handlers must not be called once download_package has
    // returned.
    handlers.on_chunk = [&](uint64_t chunk, std::optional<uint64_t> total) {
        received += chunk;
        auto now = Clock::now();
        // A chunk 40 ms after the last publication is only added up, but the one that brings
        // received to the announced total is published at once, so the window ends on the full
        // size.
        if (now - last_progress < kProgressInterval && !(total && received == *total)) return;
        last_progress = now;
        (void)publish([&](Snapshot& s) {
            s.downloaded = received;
            s.total = total;
        });
    };
    handlers.on_complete = [] { (void)publish([](Snapshot& s) { s.phase = "verifying"; }); };
    auto package = download_package(config, *offer.value(), *program, handlers);
    // Nothing to discard, as download_package removes its own file on failure. The command answers
    // null; the window learns of the failure from the record.
    if (!package) {
        warn("Signed update download failed: ", package.error());
        back_to_available(kDownloadFailed);
        return shell::Json(nullptr);
    }
    return install_with_package(config, *program, std::move(package).value());
}

namespace {

shell::Status bring_forward_or_create() {
    shell::Status result = shell::ok();
    // Testing for the window and creating it in one main-thread step keeps two callers from both
    // creating it. The wait also makes capturing result by reference valid.
    shell::run_on_main_and_wait([&] {
        if (shell::window_exists(kWindowLabel)) {
            result = shell::show_and_focus(kWindowLabel);
            return;
        }
        shell::WindowConfig config;
        config.label = kWindowLabel;
        config.title = "Software update";
        config.width = 420;
        // Equals the smallest height that utility_window.cpp allows for this label, so fitting to
        // content can only enlarge it unless the screen is too small.
        config.height = 460;
        config.resizable = false;
        config.center = true;
        result = shell::create_window(config);
    });
    return result;
}

}  // namespace

void release_restart_reservation_for_tests() { held_reservation().reset(); }

// Each handler tests the calling window's label before doing anything. Reading, checking and
// opening are open to the labels allowed() accepts; installing and reporting activity are each
// tied to a single window.
void register_commands() {
    using namespace shell::commands;
    register_command({"update_snapshot", Mode::Sync, {}, [](const Call& call) -> shell::Result<shell::Json> {
                          if (auto ok = allowed(call.label); !ok) return ok.take_error();
                          return answer(snapshot());
                      }});
    register_command({"check_for_updates", Mode::Async, {{"force", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          if (auto ok = allowed(call.label); !ok) return ok.take_error();
                          return answer(check(call.boolean("force")));
                      }});
    register_command({"open_update_window", Mode::Async, {{"manual", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          if (auto ok = allowed(call.label); !ok) return ok.take_error();
                          if (auto shown = bring_forward_or_create(); !shown) return shown.take_error();
                          if (call.boolean("manual")) {
                              shell::run_blocking([] {
                                  // Forced, so a manual request ignores the throttle. Endpoint
                                  // failures come back as a success with their phase already
                                  // published; only store errors and a poisoned lock reach the
                                  // lines below, where the record is the one place left to show
                                  // them.
                                  auto checked = check(true);
                                  if (checked) return;
                                  std::string sentence = checked.error();
                                  (void)publish([&](Snapshot& s) {
                                      s.phase = "error";
                                      s.error = sentence;
                                  });
                              });
                          }
                          return shell::Json(nullptr);
                      }});
    register_command({"install_update", Mode::Async, {}, [](const Call& call) -> shell::Result<shell::Json> {
                          if (call.label != kWindowLabel) return shell::fail("Install from the update window");
                          return install();
                      }});
    register_command({"publish_update_activity", Mode::Sync, {{"busy", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          if (call.label != "main") return shell::fail("Only the converter can report its activity");
                          set_busy(call.boolean("busy"));
                          return shell::Json(nullptr);
                      }});
}

}  // namespace updater
