/*
 * Runs the key-value store against real files in a temporary folder and compares what its calls
 * return with what is on disk. The store is process-wide state, so every test first builds a
 * StoreDir, which clears that state and points the store at an empty folder. From there values go
 * into memory with set and reach the disk through save or auto save. Tests also write files behind
 * the store's back to tell its cached copy from the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/json.h"
#include "shell/store.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// The process id in the path keeps test programs that run at the same time apart. Tests within one
// program share the path, so it is wiped both before and after each of them.
struct StoreDir {
    fs::path dir = fs::temp_directory_path() / ("morvane-store-" + std::to_string(getpid()));
    StoreDir() {
        fs::remove_all(dir);
        shell::store::reset_for_tests();
        // The folder is only named here, so a first save can succeed only if the store creates it.
        shell::store::set_directory((dir / "co.morvane.converter").string());
    }
    ~StoreDir() {
        shell::store::reset_for_tests();
        fs::remove_all(dir);
    }
    fs::path file(const std::string& name) const { return dir / "co.morvane.converter" / name; }
    // A missing file reads as "", the same as an empty one.
    std::string read(const std::string& name) const {
        std::ifstream in(file(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the store's next call.
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(file(name).parent_path());
        std::ofstream(file(name)) << text;
    }
};

}  // namespace

TEST(Store, PreferencesAreSavedInTheShapeThePageWrites) {
    StoreDir store;
    // There are two layers: the call itself succeeds, and the optional inside is empty because the
    // key is absent.
    EXPECT_FALSE(shell::store::get("settings.json", "theme").value().has_value()) << "a missing file is an empty store";
    ASSERT_TRUE(shell::store::set("settings.json", "auto_save_on_convert", Json{{"value", false}}).ok());
    ASSERT_TRUE(shell::store::set("settings.json", "right_click_visibility", Json{{"png", true}}).ok());
    ASSERT_TRUE(shell::store::set("language.json", "preference", "de").ok());
    EXPECT_FALSE(fs::exists(store.file("settings.json"))) << "set alone only changes memory";
    ASSERT_TRUE(shell::store::save("settings.json").ok());
    ASSERT_TRUE(shell::store::save("language.json").ok());

    Json saved = Json::parse(store.read("settings.json"));
    EXPECT_EQ(saved, (Json{{"auto_save_on_convert", {{"value", false}}}, {"right_click_visibility", {{"png", true}}}}));
    EXPECT_EQ(Json::parse(store.read("language.json")), (Json{{"preference", "de"}}));
    // Written beside the file and renamed: no hidden half-written file stays.
    for (const auto& entry : fs::directory_iterator(store.file("").parent_path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    EXPECT_EQ(fs::status(store.file("settings.json")).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(Store, ReloadReadsTheFileAgain) {
    StoreDir store;
    store.write("store.json", R"({"desktop_update_last_attempt": 100, "gone": 1})");
    EXPECT_EQ(shell::store::get("store.json", "desktop_update_last_attempt").value(), Json(100));
    // This value lives only in memory, so the reload below must drop it.
    ASSERT_TRUE(shell::store::set("store.json", "unsaved", true).ok());
    store.write("store.json", R"({"desktop_update_last_attempt": 200})");
    EXPECT_EQ(shell::store::get("store.json", "desktop_update_last_attempt").value(), Json(100)) << "one shared copy";
    ASSERT_TRUE(shell::store::reload("store.json").ok());
    EXPECT_EQ(shell::store::get("store.json", "desktop_update_last_attempt").value(), Json(200));
    EXPECT_FALSE(shell::store::get("store.json", "unsaved").value().has_value());
    EXPECT_FALSE(shell::store::get("store.json", "gone").value().has_value());
    // The result tells whether the key was there, hence true first and false for the repeat.
    EXPECT_TRUE(shell::store::remove("store.json", "desktop_update_last_attempt").value());
    EXPECT_FALSE(shell::store::remove("store.json", "desktop_update_last_attempt").value());
}

TEST(Store, ACorruptFileFailsAndIsLeftAsItWas) {
    StoreDir store;
    // The first text is cut off and does not parse; the second is valid JSON but a list instead of
    // an object.
    for (const char* broken : {"{\"theme\": ", "[1, 2]"}) {
        shell::store::reset_for_tests();
        store.write("settings.json", broken);
        auto read = shell::store::get("settings.json", "theme");
        ASSERT_FALSE(read.ok()) << broken;
        // rfind with position 0 is a prefix test; the rest of the message is left open.
        EXPECT_EQ(read.error().rfind("failed to load store settings.json: ", 0), 0u) << read.error();
        // If set went ahead on an empty store after the failed load, the following save would
        // replace the user's file with the theme alone.
        EXPECT_FALSE(shell::store::set("settings.json", "theme", Json{{"value", "dark"}}).ok());
        EXPECT_FALSE(shell::store::save("settings.json").ok());
        EXPECT_EQ(store.read("settings.json"), broken) << "nothing overwrote the user's file";
    }
    // Once the file reads cleanly again, the store works.
    store.write("settings.json", R"({"theme": {"value": "dark"}})");
    // No reset comes before this call, so a failed load must not be remembered.
    EXPECT_EQ(shell::store::get("settings.json", "theme").value(), (Json{{"value", "dark"}}));
}

TEST(Store, AutoSaveAndFileNames) {
    StoreDir store;
    // With auto save on, the file must be complete as soon as set or clear returns, as no save
    // call follows.
    ASSERT_TRUE(shell::store::set_auto_save("window-state.json", true).ok());
    ASSERT_TRUE(shell::store::set("window-state.json", "preset", "compact").ok());
    EXPECT_EQ(Json::parse(store.read("window-state.json")), (Json{{"preset", "compact"}}));
    ASSERT_TRUE(shell::store::clear("window-state.json").ok());
    EXPECT_EQ(Json::parse(store.read("window-state.json")), Json::object());
    for (const char* name : {"../escape.json", "a/b.json", ".hidden.json", ""})
        EXPECT_FALSE(shell::store::get(name, "k").ok()) << name;
    // Joined without a check, "../escape.json" would have landed here, one level above the store's
    // folder.
    EXPECT_FALSE(fs::exists(store.dir / "escape.json"));
}
