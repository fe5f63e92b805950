// Spawning, creating and removing nodes for scripts and switching scenes:
// prefab and scene lookups, where spawned roots land, the prefab cache,
// navigation ids, subtree removal, the spawn passes of one frame, and what a
// switch keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/commands.hpp"
#include "play/play.hpp"
#include "play/scene_switch.hpp"
#include "play/spawn.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_script/host.hpp"

namespace spawn_scenes_test {

using namespace vexmora_editor;
namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using test_support::write_file;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;

// The tests call the play functions directly and then read back what they changed: the entity
// store, the editor console, the script console or the returned path. Path lookups run on bare
// temporary folders, while the others build a Game, which puts an editor over a new project
// folder. Such a test writes prefab, scene or script files first, makes nodes by hand where it
// needs them, and runs one step at a time. Where scripts take part, play must be switched on and a
// frame stepped before their functions run. Nodes are found again by name, so names within one
// test are chosen to tell them apart.
constexpr const char* kTwoRoots =
    "[(name: \"A\", transform: (translation: (1.0, 0.0, 0.0))),"
    " (name: \"B\", transform: (translation: (3.0, 0.0, 0.0))),"
    " (name: \"C\", transform: (translation: (0.0, 1.0, 0.0)), parent: Some(0))]";

// A project folder and the editor opened on it. Members are built in the order they are declared,
// so dir has to stay above editor, whose initializer reads it. The destructor body runs before the
// members go, so the folder is removed while the editor still exists.
struct Game {
  Game() : dir(test_support::fresh_test_dir("spawn_scenes_")) {
    // Only scenes/ is made here. The prefabs folder is left to the tests, since one of them checks
    // that a folder made after the first spawn is noticed.
    fs::create_directories(dir / "scenes");
    editor.app.console.echo = false;
  }
  ~Game() { fs::remove_all(dir); }
  // Gives one text for each console entry. A message repeated in a row is one entry with a higher
  // count, so the size of this list is not the number of messages logged.
  std::vector<std::string> console() const {
    std::vector<std::string> out;
    for (const auto& entry : editor.app.console.entries()) out.push_back(entry.text);
    return out;
  }
  // Takes the lines the scripts have printed so far out of the host, so a test can call it once to
  // throw away early output and again to see only what came later.
  std::vector<std::string> script_lines() {
    std::vector<std::string> out;
    for (auto& l : vexmora_script::drain_console(editor.script)) out.push_back(l.text);
    return out;
  }
  // Searches the name column and skips entries whose entity is no longer alive. With several nodes
  // of one name the first in the column is returned, so a name spawned twice can't show which
  // spawn made it. Callers that use the result without a check must know that the node exists.
  std::optional<Entity> named(const std::string& name) const {
    const auto* names = editor.world.entities.column<m::Name>();
    for (const auto& entry : names->dense())
      if (entry.value.value == name && editor.world.entities.is_alive(entry.entity)) return entry.entity;
    return std::nullopt;
  }
  // Makes a node by hand, without going through a prefab. The position is local: with a parent
  // given, it is measured in that parent's space. Matter is Empty until a test inserts another
  // kind over it.
  Entity node(const std::string& name, DVec3 at = {}, std::optional<Entity> parent = std::nullopt) {
    auto& w = editor.world.entities;
    const Entity e = w.spawn();
    Transform t;
    t.position = at;
    w.insert(e, t);
    w.insert(e, m::Name{name});
    w.insert(e, m::Matter{m::Matter::Empty{}});
    if (parent) w.insert(e, m::Parent{*parent});
    return e;
  }
  // A request with no parent; a test that wants one sets it afterwards, as an entity index and not
  // as an Entity.
  vexmora_script::SpawnRequest spawn_of(std::string prefab, std::optional<DVec3> at = std::nullopt) {
    vexmora_script::SpawnRequest r;
    r.prefab = std::move(prefab);
    r.position = at;
    return r;
  }
  fs::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
};

// Each refused name that climbs or starts at a root must come back empty whatever lies on the
// disk. The names that are found show the order of search and the clean-up of the text: outer
// spaces are trimmed, a backslash counts as a slash, and the ending may be given or left out.
TEST(FindPrefab, LooksInPrefabsThenTheProjectAndNeverLeavesIt) {
  const fs::path dir = test_support::fresh_test_dir("spawn_scenes_prefab_");
  write_file(dir / "prefabs" / "barrel.prefab.ron", "[]");
  write_file(dir / "prefabs" / "enemies" / "orc.prefab.ron", "[]");
  write_file(dir / "rock.prefab.ron", "[]");
  // This file makes the "../outside" case count: from prefabs/ that path leads to a file that
  // exists, so an empty answer can only come from refusing the "..".
  write_file(dir / "outside.prefab.ron", "[]");
  // A folder that carries a full prefab name, to show that a matching name on the disk is not
  // enough.
  fs::create_directories(dir / "prefabs" / "folder.prefab.ron");
  // The last name is built with its length, 8, so that the zero byte stays inside it. Read as a
  // plain C string it would end after "barrel", which exists, and the lookup would wrongly
  // succeed.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"  barrel ", dir / "prefabs" / "barrel.prefab.ron"},
      {"barrel.prefab.ron", dir / "prefabs" / "barrel.prefab.ron"},
      {"enemies\\orc", dir / "prefabs" / "enemies" / "orc.prefab.ron"},
      {"rock", dir / "rock.prefab.ron"},
      {"folder", std::nullopt},
      {"nope", std::nullopt},
      {"", std::nullopt},
      {"../outside", std::nullopt},
      {"a..b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\barrel", std::nullopt},
      {"C:barrel", std::nullopt},
      {std::string("barrel\0x", 8), std::nullopt},
  };
  for (const auto& [name, found] : cases) EXPECT_EQ(play::find_prefab(dir, name), found) << name;
  fs::remove_all(dir);
}

TEST(ResolveSceneFile, ProjectFolderFirstThenScenesAndUserReferencesStayInTheUserFolder) {
  const fs::path dir = test_support::fresh_test_dir("spawn_scenes_resolve_");
  // The project is itself called "game", so "../game/scenes/level2" leads back to a real file. Its
  // empty answer therefore shows the climb being refused, not a file being absent.
  const fs::path project = dir / "game", user = dir / "data" / "user";
  write_file(project / "scenes" / "level2.ron", "");
  // For the reference "x.RON": an upper-case ending does not stand in for .ron, which is still
  // added after it.
  write_file(project / "scenes" / "x.RON.ron", "");
  write_file(user / "saves" / "custom.ron", "");
  fs::create_directories(project / "scenes" / "folder.ron");
  // The expected paths also fix that the ending is added once: "scenes/level2" and
  // "scenes/level2.ron" give the same file.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"level2", project / "scenes" / "level2.ron"},
      {"scenes/level2", project / "scenes/level2.ron"},
      {"scenes/level2.ron", project / "scenes/level2.ron"},
      {"scenes\\level2.ron", project / "scenes/level2.ron"},
      {"x.RON", project / "scenes" / "x.RON.ron"},
      {"user://saves/custom", user / "saves/custom.ron"},
      {"user:\\\\saves\\custom", user / "saves/custom.ron"},  // backslashes are read as slashes first
      {"user://", std::nullopt},
      {"user://../game/scenes/level2", std::nullopt},
      {"user:///etc/x", std::nullopt},
      {"saves/custom", std::nullopt},
      {"folder", std::nullopt},
      {"", std::nullopt},
      {"../game/scenes/level2", std::nullopt},
      {"/level2", std::nullopt},
      {"\\level2", std::nullopt},
      {"C:/level2", std::nullopt},
  };
  for (const auto& [ref, found] : cases)
    EXPECT_EQ(play::resolve_scene_file(project, user, ref), found) << ref;
  // With a copy in the project folder itself, that one wins.
  write_file(project / "level2.ron", "");
  // The same reference gave scenes/level2.ron in the table above, so this is a change of answer
  // caused only by the new file.
  EXPECT_EQ(play::resolve_scene_file(project, user, "level2"), project / "level2.ron");
  // A FIFO finds nothing, and is named as what stands in the scene's place.
  ASSERT_EQ(mkfifo((project / "scenes/pipe.ron").c_str(), 0600), 0);
  // Opening a FIFO to read can block until something writes to it, so a lookup that returned it
  // could hang whoever loads the scene.
  EXPECT_EQ(play::resolve_scene_file(project, user, "pipe"), std::nullopt);
  EXPECT_EQ(play::special_scene_file(project, user, "pipe"), project / "scenes/pipe.ron");
  // The second function answers only for a special file reached by a valid reference. A regular
  // file, a folder and an absent name give nothing, and neither does an absolute path, even one
  // naming a device.
  for (const char* ref : {"level2", "folder", "nowhere", "/dev/zero"})
    EXPECT_EQ(play::special_scene_file(project, user, ref), std::nullopt) << ref;
  fs::remove_all(dir);
}

TEST(MissingSceneMessage, UserReferencesGetTheLongExplanation) {
  EXPECT_EQ(play::missing_scene_message("scenes/a.ron"), "no such scene (looked in scenes/)");
  EXPECT_EQ(play::missing_scene_message("USER://a.ron"), "no such scene (looked in scenes/)");
  EXPECT_TRUE(play::missing_scene_message("  user://levels/a.ron  ")
                  .starts_with("no such scene in this player's files"));
}

TEST(SpawnForScript, RootsMoveTogetherAndKeepTheirWorldPlaceUnderAParent) {
  Game g;
  write_file(g.dir / "prefabs" / "pair.prefab.ron", kTwoRoots);
  // The first root is put at the requested place and the other roots get the same shift. A goes
  // from (1, 0, 0) to (10, 5, 0), a shift of (9, 5, 0).
  play::spawn_for_script(g.editor, {g.spawn_of("pair", DVec3{10, 5, 0})}, {});
  auto& w = g.editor.world.entities;
  EXPECT_EQ(w.get<Transform>(g.named("A")->index)->position, (DVec3{10, 5, 0}));
  // B starts at (3, 0, 0) and takes A's shift: 3 + 9 = 12 and 0 + 5 = 5, so the two stay 2 apart.
  EXPECT_EQ(w.get<Transform>(g.named("B")->index)->position, (DVec3{12, 5, 0}));
  // C is a child, so its position is local and must not be shifted; it moves because A does.
  EXPECT_EQ(w.get<Transform>(g.named("C")->index)->position, (DVec3{0, 1, 0}));
  // In the prefab text the parent is the list position 0. After the spawn it has to be the entity
  // made from that entry.
  EXPECT_EQ(w.get<m::Parent>(g.named("C")->index)->entity, *g.named("A"));

  // Under a parent scaled 2 at the origin, a root at world (4, 0, 0).
  Game h;
  write_file(h.dir / "prefabs" / "pair.prefab.ron", kTwoRoots);
  const Entity holder = h.node("Holder");
  // The scale of 2 makes local and world values differ, so a position stored without conversion
  // would be caught.
  h.editor.world.entities.get_mut<Transform>(holder.index)->scale = {2, 2, 2};
  auto request = h.spawn_of("pair", DVec3{4, 0, 0});
  request.parent = holder.index;
  play::spawn_for_script(h.editor, {request}, {});
  const Transform* a = h.editor.world.entities.get<Transform>(h.named("A")->index);
  // The requested place is a world position, so the local one is 4 / 2 = 2.
  EXPECT_EQ(a->position, (DVec3{2, 0, 0}));
  // Halving the scale cancels the parent's 2, and the node keeps a world scale of 1.
  EXPECT_FLOAT_EQ(a->scale.x, 0.5f);
  // The shift is worked out in world space: A moves from 1 to 4, so B moves from 3 to 6 and not to
  // a place scaled by the parent.
  EXPECT_EQ(vexmora_core::ecs::world_transform(h.editor.world.entities, h.named("B")->index).position,
            (DVec3{6, 0, 0}));
}

TEST(SpawnForScript, APrefabIsReadAgainOnlyWhenItChanges) {
  Game g;
  const fs::path file = g.dir / "prefabs" / "pair.prefab.ron";
  write_file(file, kTwoRoots);
  // Two requests in one call share a single read of the file.
  play::spawn_for_script(g.editor, {g.spawn_of("pair"), g.spawn_of("pair")}, {});
  EXPECT_EQ(play::prefab_cache(g.editor).reads, 1u);
  write_file(file, "[(name: \"Z\")]");
  // The time is pushed ahead by hand, because two writes close together can get the same time
  // stamp and the change should not depend on the clock.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  EXPECT_EQ(play::prefab_cache(g.editor).reads, 2u);
  EXPECT_TRUE(g.named("Z").has_value());

  // A missing prefab is one console error and calls nothing; a broken one
  // logs the reader's error and is not cached.
  write_file(g.dir / "prefabs" / "broken.prefab.ron", "[(");
  // One name that has no file, then a file that can't be parsed, asked for twice.
  play::spawn_for_script(g.editor, {g.spawn_of("barrel"), g.spawn_of("broken"), g.spawn_of("broken")}, {});
  const auto lines = g.console();
  ASSERT_EQ(lines.size(), 2u);  // the second broken read repeats the first line
  EXPECT_EQ(lines[0], "spawn(\"barrel\"): no such prefab (looked in prefabs/)");
  // The second failure has the same text as the first, so it raises the count of the last entry
  // instead of adding one.
  EXPECT_EQ(g.editor.app.console.entries().back().count, 2u);
  // Two reads from before plus two for the broken file, which is tried anew each time. The missing
  // prefab adds none, as there was nothing to read.
  EXPECT_EQ(play::prefab_cache(g.editor).reads, 4u);
}

// Spawns that find a name again ask the disk nothing while nothing changed,
// yet see a prefab folder made since, a file that shadows or leaves, and a
// file replaced in one step.
TEST(SpawnForScript, AFoundPrefabFollowsTheFilesAsTheyChange) {
  Game g;
  // The prefab lies in the project folder itself and there is no prefabs folder yet, so this is
  // the second place the search looks.
  write_file(g.dir / "pair.prefab.ron", "[(name: \"Root\")]");
  play::spawn_for_script(g.editor, {g.spawn_of("pair"), g.spawn_of("pair")}, {});
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  // Three spawns over two calls and still one read: what was read is kept between calls, not only
  // within one.
  EXPECT_EQ(play::prefab_cache(g.editor).reads, 1u);
  EXPECT_TRUE(g.named("Root").has_value());

  // The name now exists in both places, and the prefabs folder comes first. An earlier answer for
  // "pair" may not be reused just because its own file is unchanged.
  write_file(g.dir / "prefabs" / "pair.prefab.ron", "[(name: \"Shelf\")]");  // makes the folder
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  EXPECT_TRUE(g.named("Shelf").has_value());

  // The replacement is as long as the file it replaces and, as when both are
  // written within one tick of the file system's clock, has its time.
  const fs::path moved = g.dir / "other.txt";
  write_file(moved, "[(name: \"Moved\")]");
  fs::last_write_time(moved, fs::last_write_time(g.dir / "prefabs" / "pair.prefab.ron"));
  // A rename puts a different file under the name in one step. With size and time equal, only
  // which file it is can give the change away.
  fs::rename(moved, g.dir / "prefabs" / "pair.prefab.ron");
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  EXPECT_TRUE(g.named("Moved").has_value());

  fs::remove(g.dir / "prefabs" / "pair.prefab.ron");
  // Nodes called Root are left from the first spawns, so looking for the name would prove nothing.
  // The number of names is compared instead.
  const auto roots_before = g.editor.world.entities.column<m::Name>()->size();
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  EXPECT_EQ(g.editor.world.entities.column<m::Name>()->size(), roots_before + 1);  // the root file again

  fs::remove(g.dir / "pair.prefab.ron");
  play::spawn_for_script(g.editor, {g.spawn_of("pair")}, {});
  // With both files gone the name must fail again, so a prefab read earlier may not outlive its
  // file.
  EXPECT_EQ(g.console().back(), "spawn(\"pair\"): no such prefab (looked in prefabs/)");
}

// Ids are handed out against what the world already holds and what the same list has just added. A
// free id is kept; one that is taken, or 0, is replaced by the next above the highest of its kind.
TEST(SpawnNodeDocs, NavigationIdsStayUniqueAndSpawnOnlyComponentsAreLeftOut) {
  Game g;
  auto& w = g.editor.world.entities;
  // Meshes 3 and 7 are in use with a gap between them, which tells "one above the highest" from
  // "first free number".
  for (std::uint32_t id : {3u, 7u}) {
    const Entity e = w.spawn();
    w.insert(e, m::Matter{m::Matter::NavMesh{id}});
  }
  auto nodes = vexmora_scene::read_node_list_text(
      "[(name: \"N1\", matter: NavMesh(id: 3)), (name: \"N2\", matter: NavMesh(id: 3)),"
      " (name: \"L\", matter: NavLink(id: 3)), (name: \"Z\", matter: NavLink(id: 0)), (name: \"P\", "
      "nav_exclude: true)]");
  ASSERT_TRUE(nodes.has_value());
  // The result holds the entities in the order of the documents, which the index checks below
  // depend on.
  const auto spawned = play::spawn_node_docs(g.editor, *nodes);
  // Reads the id of a mesh or else of a link. Any other matter would leave a null pointer to be
  // followed, so it is called only for the first four nodes.
  auto id_of = [&](Entity e) {
    const m::Matter* matter = w.get<m::Matter>(e.index);
    if (auto* n = matter->as<m::Matter::NavMesh>()) return n->id;
    return matter->as<m::Matter::NavLink>()->id;
  };
  // N1 asks for 3, which is taken; the highest mesh id is 7, so it gets 8. N2 asks for 3 as well
  // and gets 9, because N1 already counts.
  EXPECT_EQ(id_of(spawned[0]), 8u);
  EXPECT_EQ(id_of(spawned[1]), 9u);
  EXPECT_EQ(id_of(spawned[2]), 3u);  // links count apart from meshes
  // The link asking for 0 gets the next after the link with 3.
  EXPECT_EQ(id_of(spawned[3]), 4u);
  // The document sets nav_exclude, yet the component is absent after this kind of spawn.
  EXPECT_EQ(w.get<m::NavMeshExclude>(spawned[4].index), nullptr);
}

// The hook prints whether Root and Leaf can still be found, so its output shows the state of the
// world at the moment each hook ran.
TEST(DestroyNode, TheWholeSubtreeSaysGoodbyeBeforeAnyOfItGoes) {
  Game g;
  write_file(g.dir / "scripts" / "bye.lua",
             "function onDestroy(node) print(node.name, find('Root') ~= nil, find('Leaf') ~= nil) end\n");
  const Entity root = g.node("Root");
  // Mid has no script and is not in the list of nodes to remove, so it can go only as part of
  // Root's subtree.
  const Entity mid = g.node("Mid", {}, root);
  const Entity leaf = g.node("Leaf", {}, mid);
  const Entity other = g.node("Other");
  for (Entity e : {root, leaf})
    g.editor.world.entities.insert(e,
                                   vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"bye"}}});
  play::toggle_play(g.editor);
  // One frame gets the scripts loaded and running, so that there are hooks to call. Whatever was
  // printed up to here is thrown away next.
  frame::play_frame_step(g.editor, 1.0f / 60.0f);
  (void)g.script_lines();

  // Root is given twice, Leaf is also below Root, and 999 belongs to no node. None of these may
  // cause a second goodbye or a failure.
  const std::vector<std::uint32_t> doomed{root.index, root.index, leaf.index, 999};
  play::destroy_node(g.editor, doomed);
  // One line for each scripted node, parent first. Leaf's line still finds Root, so no removal
  // happened between the two hooks.
  EXPECT_EQ(g.script_lines(), (std::vector<std::string>{"Root\ttrue\ttrue", "Leaf\ttrue\ttrue"}));
  auto& w = g.editor.world.entities;
  EXPECT_FALSE(w.is_alive(root));
  EXPECT_FALSE(w.is_alive(mid));
  EXPECT_FALSE(w.is_alive(leaf));
  EXPECT_TRUE(w.is_alive(other));
}

// The callback of each spawn asks for another, which would never end if a frame served requests
// until none were left. A pass serves what is queued, and what its callbacks ask for waits for the
// next pass.
TEST(ApplyScriptCommands, ACallbackThatAlwaysSpawnsGetsEightPassesAFrame) {
  Game g;
  write_file(g.dir / "prefabs" / "dot.prefab.ron", "[(name: \"Dot\")]");
  write_file(g.dir / "scripts" / "chain.lua",
             "count = 0\n"
             "local function again(n) count = count + 1; spawn('dot', again) end\n"
             "function start(node) spawn('dot', again) end\n"
             "function update(node) print(count) end\n");
  const Entity e = g.node("Chain");
  g.editor.world.entities.insert(e,
                                 vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"chain"}}});
  play::toggle_play(g.editor);
  frame::play_frame_step(g.editor, 1.0f / 60.0f);  // start queues, the frame's 8 passes run 8 callbacks
  // The eighth callback has queued its request, but no pass is left, so it stays for the next
  // round.
  EXPECT_EQ(g.editor.script.spawn_requests->borrow()->size(), 1u);
  // A direct call starts with that request and does eight more passes, bringing the script's count
  // from 8 to 16.
  EXPECT_EQ(play::apply_script_commands(g.editor, 0.0f), 8);
  frame::play_frame_step(g.editor, 1.0f / 60.0f);
  // The update hook prints before the passes of its own frame: 0 in the first, and in the second
  // the 8 of that frame plus the 8 of the direct call.
  EXPECT_EQ(g.script_lines(), (std::vector<std::string>{"0", "16"}));

  // Removals are carried out while the game is paused too.
  g.editor.frame.paused = true;
  // The queue holds entity indices, the same form the scripts' other requests use for a parent.
  g.editor.script.destroy_requests->borrow_mut()->push_back(e.index);
  (void)play::apply_script_commands(g.editor, 0.0f);
  EXPECT_FALSE(g.editor.world.entities.is_alive(e));
}

TEST(SwitchScene, PersistentNodesCarryOnAndTheNewSceneComes) {
  Game g;
  write_file(g.dir / "scenes" / "level2.ron",
             "SceneDoc(name: \"L2\", nodes: [(name: \"Sign\"), (name: \"Sky\", matter: Skybox())])");
  // This reference and the handles below are used after the switch too, so entities that persist
  // must keep their handles.
  auto& w = g.editor.world.entities;
  const Entity parent = g.node("Parent", {5, 0, 0});
  // A quarter turn about y. The child's local (1, 0, 0) becomes (0, 0, -1), which with the
  // parent's offset puts it at (5, 0, -1) in the world.
  w.get_mut<Transform>(parent.index)->rotation = vexmora_core::math::quat_xyzw(0, 0.7071068f, 0, 0.7071068f);
  const Entity child = g.node("Child", {1, 0, 0}, parent);
  // Only the child is marked, not its parent, so it has to be cut loose when the parent goes.
  w.insert(child, m::Persistent{});
  const Entity keeper = g.node("Keeper");
  w.insert(keeper, m::Persistent{});
  // Not marked itself; it stays because the node above it does.
  const Entity kept_child = g.node("KeptChild", {}, keeper);
  const Entity sun = g.node("Sun");
  w.insert(sun, m::Light{});
  w.insert(sun, m::Persistent{});
  const Entity old_sky = g.node("OldSky");
  w.insert(old_sky, m::Matter{m::Matter::Skybox{}});
  w.insert(old_sky, m::Persistent{});
  // Taken before the switch, since the parent needed to work it out is gone afterwards.
  const Transform before = vexmora_core::ecs::world_transform(w, child.index);

  play::toggle_play(g.editor);
  // A switch that finds no scene must leave the running one untouched, which the check on the
  // unmarked parent confirms after both failed tries.
  EXPECT_EQ(play::switch_scene(g.editor, "nowhere"), std::nullopt);
  ASSERT_EQ(mkfifo((g.dir / "scenes/pipe.ron").c_str(), 0600), 0);
  EXPECT_EQ(play::switch_scene(g.editor, "pipe"), std::nullopt);
  // The two failures read differently: nothing found, against something found that can't be a
  // scene file.
  EXPECT_EQ(g.console(),
            (std::vector<std::string>{"scene.load(\"nowhere\"): no such scene (looked in scenes/)",
                                      "scene.load(\"pipe\"): " + (g.dir / "scenes/pipe.ron").string() +
                                          " is not a regular file"}));
  EXPECT_TRUE(w.is_alive(parent));

  // A model the old scene found too large to collide is not remembered.
  g.editor.world.too_large_to_collide["models/old.gltf"] = {};
  // The result is the path relative to the project, with folder and ending, although the script
  // gave only "level2".
  EXPECT_EQ(play::switch_scene(g.editor, "level2"), "scenes/level2.ron");
  EXPECT_TRUE(g.editor.world.too_large_to_collide.empty());
  EXPECT_FALSE(w.is_alive(parent));
  ASSERT_TRUE(w.is_alive(child));
  // The parent link has to go with the parent, or it would point at a removed entity.
  EXPECT_EQ(w.get<m::Parent>(child.index), nullptr);
  const Transform after = vexmora_core::ecs::world_transform(w, child.index);
  // The local position is recomputed from the world place through a rotation held in floats, so
  // equality is checked within a small tolerance.
  EXPECT_NEAR(after.position.x, before.position.x, 1e-9);
  EXPECT_NEAR(after.position.z, before.position.z, 1e-9);
  EXPECT_FLOAT_EQ(after.rotation.y, before.rotation.y);
  EXPECT_TRUE(w.is_alive(kept_child));
  // A link between two nodes that both stay is left as it was.
  EXPECT_EQ(w.get<m::Parent>(kept_child.index)->entity, keeper);
  EXPECT_FALSE(w.is_alive(old_sky));  // the new scene brought its own sky
  EXPECT_FALSE(w.is_alive(sun));      // and always its own lighting
  EXPECT_TRUE(g.named("Sign").has_value());
  // The name comes from the file, not from the document, which calls itself "L2".
  EXPECT_EQ(g.editor.project.scene_name, "level2");
  // Scripts read their own copy of the name, which has to change together with the editor's.
  EXPECT_EQ(*g.editor.script.scene_name->borrow(), "level2");
  EXPECT_EQ(g.console().back(), "\u23F5 scene \u2192 level2");
}

}  // namespace spawn_scenes_test
