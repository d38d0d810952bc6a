#pragma once

// A second mini-app already in the private store of a brevon a test starts: the fixture's
// folder is copied below the store's install folder and recorded as the app's installed
// release, the way the store records a package it unpacked, before brevon runs.

#include <velmora/app_context/app_config.h>
#include <velmora/app_context/data_dirs.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/store/metadata.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

// The data and cache folders brevon uses under the test's private home.
inline velmora::app_context::DataDirs brevon_data_dirs(std::filesystem::path const& home)
{
    velmora::app_context::DataDirsEnvironment env;
    env.xdg_data_home = (home / "data").string();
    env.xdg_cache_home = (home / "cache").string();
    env.home = home.string();
    auto dirs = velmora::app_context::resolve_data_dirs("app.brevon", env);
    EXPECT_TRUE(dirs) << dirs.error().message();
    return dirs ? *dirs : velmora::app_context::DataDirs {};
}

// Installs the mini-app of `fixture` (a package folder with its nyapp.json) as a release.
inline void install_fixture_app(std::filesystem::path const& home, std::filesystem::path const& fixture)
{
    namespace fs = std::filesystem;
    auto const dirs = brevon_data_dirs(home);
    auto manifest = velmora::nyapp::validate_installed_nyapp_manifest(fixture);
    ASSERT_TRUE(manifest) << manifest.error().to_string();
    velmora::nyapp::StoreDirs const store { dirs.data, dirs.cache };
    auto const dir = store.installs() / (manifest->app_id + "-fixture");
    fs::create_directories(dir.parent_path());
    fs::copy(fixture, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto database = velmora::nyapp::metadata::prepare_database(dirs.data);
    ASSERT_TRUE(database) << database.error().to_string();
    velmora::nyapp::UpdateManager const manager(
        store, velmora::nyapp::metadata::MetadataIndex(*database, velmora::app_context::AppEnv::Prod));
    auto recorded = manager.record_install_metadata(
        manifest->app_id, velmora::update::Channel::Release, manifest->version, dir, std::nullopt);
    ASSERT_TRUE(recorded) << recorded.error().to_string();
}

// The registry's answer for an app as the application keeps it once fetched, fetched now: the
// record a run finds fresh, so it reads it without asking the registry.
inline void record_registry_name(std::filesystem::path const& home, std::string const& app_id, std::string const& name)
{
    auto const dirs = brevon_data_dirs(home);
    auto database = velmora::nyapp::metadata::prepare_database(dirs.data);
    ASSERT_TRUE(database) << database.error().to_string();
    velmora::nyapp::metadata::RegistryRecord record;
    record.appid = app_id;
    record.name = name;
    record.status = "published";
    record.fetched_at = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto stored = velmora::nyapp::metadata::MetadataIndex(*database, velmora::app_context::AppEnv::Prod).registry_upsert(record);
    ASSERT_TRUE(stored) << stored.error().to_string();
}
