#include "vexmora_packages/resolve.hpp"

#include <algorithm>
#include <map>

#include <vexmora_core/door.hpp>
#include <vexmora_core/path.hpp>

namespace vexmora_packages {

namespace fs = std::filesystem;

fs::path package_folder(const Entry& entry, const fs::path& project) {
  if (const auto* linked = std::get_if<source::Linked>(&entry.source)) {
    const fs::path p(linked->path);
    return p.is_absolute() ? p : project / p;
  }
  return project / "packages" / entry.id;
}

std::vector<fs::path> existing_package_folders(const Manifest& manifest, const fs::path& folder, std::uint8_t list) {
  const std::vector<std::string>* names = list == 0 ? &manifest.editor : list == 1 ? &manifest.scripts : &manifest.assets;
  std::vector<fs::path> found;
  for (const std::string& name : *names) {
    // A name with `..`, or a link inside the package to a folder outside it,
    // would load code from elsewhere on the disk: the name is joined only
    // when it stays inside as written, and the door, holding the package as
    // its root, says whether it is a folder there.
    auto p = vexmora_core::path::join_inside(folder, name);
    if (p && vexmora_core::door::kind_beneath(folder, *p) == vexmora_core::door::Kind::Folder)
      found.push_back(std::move(*p));
  }
  return found;
}

ResolvedPackages resolve_packages(const fs::path& project, const PackageVersion& engine) {
  ResolvedPackages out;
  auto error = [&](std::string text, const std::string& id) { out.messages.push_back({std::move(text), id, 0}); };

  // 1. The list.
  auto entries = read_package_registry(project);
  if (!entries) {
    out.messages.push_back({std::move(entries.error()), std::nullopt, 0});
    return out;
  }

  // 2–3. Every enabled entry's manifest, checked against the list and this engine.
  std::vector<InstalledPackage> loaded;
  for (Entry& entry : *entries) {
    if (!entry.enabled) {
      out.disabled.push_back(std::move(entry));
      continue;
    }
    // The id names a folder under `packages`: one that is no package id
    // (`../../x`) could reach anywhere, so it is refused before any path is made.
    if (auto bad = check_package_id(entry.id)) {
      error(entry.id + ": " + *bad, entry.id);
      continue;
    }
    fs::path folder = package_folder(entry, project);
    // Only a `Linked` entry names a folder outside the project; any other
    // package lives under `packages`, and a link there that leads out is
    // refused, as is a manifest that is a link out of its package.
    const bool linked = std::holds_alternative<source::Linked>(entry.source);
    namespace door = vexmora_core::door;
    if ((!linked && door::kind_beneath(project, folder) == door::Kind::Outside) ||
        door::kind_beneath(folder, folder / "package.ron") == door::Kind::Outside) {
      error(entry.id + ": its folder leads out of the project through a link — a package kept elsewhere is listed "
                       "as `Linked`",
            entry.id);
      continue;
    }
    // The package is a root of its own while its manifest is read: a `Linked`
    // one lies under no other, and the door reads nothing under no root.
    const door::RootScope package_root(folder);
    auto manifest = read_package_manifest(folder);
    if (!manifest) {
      error(entry.id + ": " + manifest.error(), entry.id);
      continue;
    }
    if (manifest->id != entry.id) {
      error("`" + entry.id + "` is installed as `" + entry.id + "` but its manifest says `" + manifest->id +
                "` — the folder and the list disagree about which package this is",
            entry.id);
      continue;
    }
    if (!(manifest->version == entry.version))
      out.messages.push_back({entry.id + " is listed as " + format_package_version(entry.version) +
                                  " but is really " + format_package_version(manifest->version) +
                                  " — the package's own version wins",
                              entry.id, 1});
    if (manifest->engine && !range_matches_release(*manifest->engine, engine)) {
      error(manifest->name + " needs Vexmora " + manifest->engine->text + " and this is " +
                format_package_version(engine),
            entry.id);
      continue;
    }
    loaded.push_back({std::move(entry), std::move(*manifest), std::move(folder)});
  }

  // 4. Dependencies, against what loaded; checked once.
  std::map<std::string, PackageVersion> installed;
  for (const InstalledPackage& p : loaded) installed.emplace(p.manifest.id, p.manifest.version);
  std::vector<bool> failed(loaded.size(), false);
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const Manifest& m = loaded[i].manifest;
    for (const Dependency& d : m.dependencies) {
      const auto found = installed.find(d.id);
      if (found == installed.end()) {
        error(m.name + " needs `" + d.id + "` " + d.version.text + ", which is not installed", m.id);
        failed[i] = true;
      } else if (!range_matches(d.version, found->second)) {
        error(m.name + " needs `" + d.id + "` " + d.version.text + " and the installed one is " +
                  format_package_version(found->second),
              m.id);
        failed[i] = true;
      }
    }
  }
  std::vector<InstalledPackage> remaining;
  for (std::size_t i = 0; i < loaded.size(); ++i)
    if (!failed[i]) remaining.push_back(std::move(loaded[i]));

  // 5. Each package after those it needs; among the ready ones the smallest id first.
  std::map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < remaining.size(); ++i) index_of.emplace(remaining[i].manifest.id, i);
  std::vector<std::size_t> count(remaining.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(remaining.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    for (const Dependency& d : remaining[i].manifest.dependencies) {
      const auto found = index_of.find(d.id);
      if (found == index_of.end()) continue;
      ++count[i];
      dependents[found->second].push_back(i);
    }
  }
  auto by_id_descending = [&](std::size_t a, std::size_t b) { return remaining[a].manifest.id > remaining[b].manifest.id; };
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < remaining.size(); ++i)
    if (count[i] == 0) ready.push_back(i);
  std::sort(ready.begin(), ready.end(), by_id_descending);
  std::vector<bool> taken(remaining.size(), false);
  std::vector<std::size_t> order;
  while (!ready.empty()) {
    const std::size_t next = ready.back();
    ready.pop_back();
    taken[next] = true;
    order.push_back(next);
    for (std::size_t d : dependents[next]) {
      if (count[d] == 0) continue;
      if (--count[d] == 0) ready.push_back(d);
    }
    std::sort(ready.begin(), ready.end(), by_id_descending);
  }
  std::vector<std::size_t> stuck;
  for (std::size_t i = 0; i < remaining.size(); ++i)
    if (!taken[i]) stuck.push_back(i);
  std::sort(stuck.begin(), stuck.end(),
            [&](std::size_t a, std::size_t b) { return remaining[a].manifest.id < remaining[b].manifest.id; });
  for (std::size_t i : stuck)
    error(remaining[i].manifest.name +
              " is in a dependency cycle — packages that need each other cannot be given a load order",
          remaining[i].manifest.id);
  for (std::size_t i : order) out.load_order.push_back(std::move(remaining[i]));
  return out;
}

}  // namespace vexmora_packages
