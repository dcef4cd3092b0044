/*
 * Loads a small fixture library through engine_load, calls it through the bound table and checks
 * the answers that the fixture's entries are written to give. The same record then goes through
 * engine_use and engine_unload. A second test covers names for which engine_load must return null.
 */
#include <gtest/gtest.h>

#include "engine_bind.h"
#include "engine_parms.h"
#include "entry_table.h"

namespace {

TEST(EngineBinding, EveryEntryReachesTheLibrarysEntryOfThatName) {
    a_engine_api* api = engine_load("engine_fixture.dll");
    ASSERT_NE(api, nullptr);
    const a_engine_entries& e = api->entries;
    a_engine_parms parms;
    parms_init(&parms, 0, nullptr);
    a_engine_global* global = e.InitGlobal(&parms);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->parms, &parms);
    a_engine_instance* instance = e.Init(global, &parms);
    EXPECT_EQ(instance->global, global);
    char name[128];
    e.DatabaseName(instance, name, sizeof name);
    EXPECT_STREQ(name, "fixture");
    EXPECT_EQ(e.ShuttingDown(instance), 7);
    a_stream_counter counter{};
    e.InitStreamCounter(&counter, "tcpip");
    EXPECT_EQ(counter.words[0], 42u);
    EXPECT_EQ(e.User(instance, u"u", 1, nullptr, 0), 1);
    // Covers the entries not called above, by position; the index is printed to show which one is
    // missing.
    for (size_t i = 0; i < SYNC_ENGINE_ENTRY_COUNT; ++i)
        EXPECT_NE(tw::test::entry_at(e, i), nullptr) << i;
    engine_use(&api->entries);
    EXPECT_EQ(engine_calls(), &api->entries);
    engine_unload(api);
    // Unloading must also withdraw the table, or engine_calls would point into freed memory.
    EXPECT_EQ(engine_calls(), nullptr);
}

TEST(EngineBinding, RefusesLibrariesWithoutTheEntriesAndPathsOutsideTheProgramDirectory) {
    // A stream plug-in has none of the engine's entries.
    EXPECT_EQ(engine_load("teststream.dll"), nullptr);
    EXPECT_EQ(engine_load("missing.dll"), nullptr);
    // The first test loads this same file by its bare name, so it is the directory part that gets
    // it refused.
    EXPECT_EQ(engine_load("./engine_fixture.dll"), nullptr);
    EXPECT_EQ(engine_load(nullptr), nullptr);
}

} // namespace
