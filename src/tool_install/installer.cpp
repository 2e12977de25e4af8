/*
 * Runs one install from start to finish in install_one: pick the catalogue entry and platform
 * asset, test the limits, download, unpack and swap, run the new program, write its receipt. The
 * swap stays open until the very end, so undo_swap can still bring back the old tree when the
 * check or the receipt fails. The order carries the design: the old receipt is read before the
 * unpack step replaces the tree, and the swap is committed only once the new receipt is on disk.
 */
#include "tool_install/installer.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <glib.h>

#include "tool_install/catalogue.h"
#include "tool_install/detection.h"
#include "tool_install/download.h"
#include "tool_install/install_steps.h"
#include "tool_install/receipts.h"

namespace tool_install {
namespace {

namespace fs = std::filesystem;

// Takes its own copy, so the caller's report keeps the tool's details and size for the next phase.
InstallProgress with_phase(InstallProgress progress, const char* phase, uint64_t received) {
    progress.phase = phase;
    progress.received = received;
    return progress;
}

// A new random UUID, lower-case and hyphenated.
std::string new_uuid() {
    g_autofree char* text = g_uuid_string_random();
    return text;
}

// After a failed check or receipt: the replaced tree and its receipt come
// back. A failure to restore is only logged; the step's own sentence stands.
void undo_swap(SwapInProgress& swap, const std::string& tool, const std::optional<Receipt>& old_receipt) {
    // If the old tree can't come back, its receipt is not written either, as it would describe a
    // tree that isn't there.
    if (auto restored = swap.roll_back(); !restored) {
        std::fprintf(stderr, "Couldn't restore the previous %s: %s\n", tool.c_str(), restored.error().c_str());
        return;
    }
    // A first install has no earlier tree, and an unrecorded one has no receipt to put back.
    if (!swap.previous() || !old_receipt) return;
    // The receipt is written whole through a rename, so it is usually still the old one.
    auto now = read_receipt(tool);
    if (now && receipt_text(*now) == receipt_text(*old_receipt)) return;
    if (auto written = write_receipt(*old_receipt); !written)
        std::fprintf(stderr, "Couldn't restore the receipt of %s: %s\n", tool.c_str(), written.error().c_str());
}

}  // namespace

shell::Status install_one(const Manifest& catalogue, const std::string& tool, InstallProgress progress) {
    auto entry = catalogue.tools.find(tool);
    // With no entry there is no catalogue name either, so this one message uses display_name.
    if (entry == catalogue.tools.end()) return shell::fail(display_name(tool) + " is not available to download");
    const std::string& name = entry->second.name;
    auto found = entry->second.platforms.find(kPlatform);
    if (found == entry->second.platforms.end()) return shell::fail(name + " isn't available for this computer yet");
    const PlatformAsset& asset = found->second;
    if (auto problem = minimum_os_problem(kPlatform, asset.minimum_os, std::nullopt))
        return shell::fail(name + ": " + *problem);
    auto root = tool_dir();
    if (!root) return shell::fail("No home folder");
    const std::string downloads = *root + "/.downloads";
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec) return shell::fail(ec.message());
    if (auto room = check_free_space_at(*root, name, asset.size); !room) return room;

    // Set before the first report, so each later copy carries the total.
    progress.size = asset.size;
    emit_progress(with_phase(progress, "downloading", 0));

    const VendorConfig config = vendor_config();
    DownloadRequest download;
    // An asset's own address replaces the derived list; the two are not combined.
    if (asset.download_url) download.urls = {*asset.download_url};
    else {
        auto urls = asset_urls(config.bundle.manifest_url, config.bundle.fallback_base_url, catalogue.bundle, asset.asset);
        download.urls.assign(urls.begin(), urls.end());
    }
    download.partial = downloads + "/" + asset.asset + ".partial";
    download.asset = asset;
    download.progress = progress;
    download.ca_file = config.ca_file;
    download.publish = [](const InstallProgress& p) { emit_progress(p); };
    download.cancelled = [] { return install_cancel_requested(); };
    // Holds a reference, so it must be declared after the request whose path it removes.
    struct PartialGuard {
        const std::string& path;
        ~PartialGuard() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } partial_guard{download.partial};
    if (auto fetched = download_asset(download); !fetched) return fetched;

    emit_progress(with_phase(progress, "installing", asset.size));
    // Read before the swap: the tree about to be parked is the one it describes.
    const std::optional<Receipt> old_receipt = read_receipt(tool);
    // The random part of the staging name keeps it apart from a folder left by another run.
    auto unpacked = unpack_step(UnpackStep{download.partial, asset.format, tool, *root,
                                           *root + "/.staging-" + tool + "-" + new_uuid(), asset.bin, std::nullopt});
    {
        std::error_code ignored;
        // Frees the space before the new program runs; the guard's later removal then finds
        // nothing.
        fs::remove(download.partial, ignored);
    }
    if (!unpacked) return unpacked.take_error();
    UnpackedTool& installed = unpacked.value();

    emit_progress(with_phase(progress, "checking", asset.size));
    auto line = check_step(tool, name, installed.program);
    if (!line) {
        undo_swap(installed.swap, tool, old_receipt);
        return line.take_error();
    }
    const Receipt receipt{tool,         asset.version,     catalogue.bundle,
                          asset.asset,  asset.sha256,      installed.program,
                          rfc3339_utc(std::chrono::system_clock::now())};
    if (auto written = write_receipt(receipt); !written) {
        undo_swap(installed.swap, tool, old_receipt);
        return written;
    }
    // Comes last because both earlier failures still need the swap open to undo it.
    installed.swap.commit();
    std::fprintf(stderr, "Installed %s %s\n", tool.c_str(), line.value().c_str());
    return shell::ok();
}

}  // namespace tool_install
