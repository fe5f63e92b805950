// Node lists as a host writes them for its peers: 1000 nodes (a primitive
// with a material, one script and an id; every fourth node a UI button).
// Writing the compact text is measured against a bare loop in this program
// that appends the same text by hand (literal names, std::to_chars numbers),
// and reading it against the RON library's 10 MB scene-like document read as
// its sample records (the anchor of the other reader benchmarks). Both ratios
// are printed after the run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexmora_scene/nodes_text.hpp"
#include "vx_ron_testing/anchor_scene.hpp"
#include "vx_ron_testing/sample_records.hpp"
#include "vx_bench/ratios.hpp"

namespace node_list_bench {

using vexmora_scene::NodeDoc;

constexpr std::size_t kNodes = 1000;

std::vector<NodeDoc> make_nodes() {
  std::vector<NodeDoc> nodes(kNodes);
  for (std::size_t i = 0; i < kNodes; ++i) {
    NodeDoc& n = nodes[i];
    n.name = "node " + std::to_string(i);
    n.transform.translation = {static_cast<double>(i) * 0.25, 1.5, -2.125};
    n.transform.rotation = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
    n.matter = vexmora_scene::matter_doc::Primitive{i % 2 ? vexmora_scene::ShapeDoc::Sphere
                                                          : vexmora_scene::ShapeDoc::Cube,
                                                    {0.8f, 0.2f, static_cast<float>(i % 10) / 10.0f}};
    n.scripts.push_back(vexmora_scene::ScriptDoc{.kind = "spin", .params = {{"speed", 1.5f}}});
    n.material = vexmora_scene::MaterialDoc{};
    n.material->color = {0.5f, 0.25f, 0.125f};
    n.material->roughness = 0.75f;
    n.id = static_cast<std::uint32_t>(i);
    if (i % 4 == 0) {
      vexmora_ui::ElementSpec ui;
      ui.place = vexmora_ui::PlaceFree{{8.0f, static_cast<float>(i) * 0.5f}};
      ui.size = {vexmora_scene::Size::fixed(120.0f), vexmora_scene::Size::fit()};
      ui.button = true;
      n.ui = ui;
    }
  }
  return nodes;
}

// The same text, appended by hand.
void number(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  if (std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)).find('.') == std::string_view::npos) out += ".0";
}
void number(std::string& out, float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  if (std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)).find('.') == std::string_view::npos) out += ".0";
}
void integer(std::string& out, std::uint64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
template <class T, std::size_t N>
void group(std::string& out, const std::array<T, N>& v) {
  out += '(';
  for (std::size_t k = 0; k < N; ++k) {
    if (k) out += ',';
    number(out, v[k]);
  }
  out += ')';
}

std::string write_by_hand(const std::vector<NodeDoc>& nodes) {
  std::string out = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeDoc& n = nodes[i];
    if (i) out += ',';
    out += "(name:\"";
    out += n.name;
    out += "\",transform:(translation:";
    group(out, n.transform.translation);
    out += ",rotation:";
    group(out, n.transform.rotation);
    out += ",scale:";
    group(out, n.transform.scale);
    const auto& p = *n.matter->as<vexmora_scene::matter_doc::Primitive>();
    out += p.shape == vexmora_scene::ShapeDoc::Cube ? "),matter:Primitive(shape:Cube,color:"
                                                    : "),matter:Primitive(shape:Sphere,color:";
    group(out, p.color);
    out += "),scripts:[(kind:\"";
    out += n.scripts[0].kind;
    out += "\",enabled:true,params:[(\"";
    out += n.scripts[0].params[0].first;
    out += "\",";
    number(out, n.scripts[0].params[0].second);
    out += ")])],material:Some((color:";
    const auto& m = *n.material;
    group(out, m.color);
    out += ",emissive:";
    group(out, m.emissive);
    out += ",emissive_strength:";
    number(out, m.emissive_strength);
    out += ",specular:";
    group(out, m.specular);
    out += ",shininess:";
    number(out, m.shininess);
    out += ",specular_strength:";
    number(out, m.specular_strength);
    out += ",rim:";
    group(out, m.rim);
    out += ",rim_strength:";
    number(out, m.rim_strength);
    out += ",unlit:false,ambient:";
    number(out, m.ambient);
    out += ",alpha:";
    number(out, m.alpha);
    out += ",roughness:";
    number(out, m.roughness);
    out += ")),id:Some(";
    integer(out, *n.id);
    out += ')';
    if (n.ui) {
      const auto& free = std::get<vexmora_ui::PlaceFree>(n.ui->place);
      out += ",ui:Some((place:Free(pos:";
      group(out, free.pos);
      out += "),size:(Fixed(";
      number(out, n.ui->size.first.value);
      out += "),Fit),button:true,visible:true,opacity:";
      number(out, n.ui->opacity);
      out += "))";
    }
    out += ')';
  }
  out += ']';
  return out;
}

const std::vector<NodeDoc>& nodes() {
  static const std::vector<NodeDoc> list = make_nodes();
  return list;
}

const std::string& compact_text() {
  static const std::string text = [] {
    auto written = vexmora_scene::write_node_list(nodes());
    if (!written) std::abort();
    if (write_by_hand(nodes()) != *written) {
      std::fprintf(stderr, "the hand-written text differs:\n%s\n%s\n", write_by_hand(nodes()).substr(0, 800).c_str(),
                   written->substr(0, 800).c_str());
      std::abort();
    }
    return std::move(*written);
  }();
  return text;
}

// The anchor, as the scene reader benchmarks have it. It runs first: the
// allocator then holds on to the memory a read gives back, as it does in a
// process that has read documents before, rather than returning it to the
// system after every read of the small list below.
const std::string& anchor_text() { return vx_ron_testing::anchor_scene_text(); }

// The share of a text that is not blanks or line breaks.
double inked_share(const std::string& text) {
  std::size_t blank = 0;
  for (char c : text) blank += c == ' ' || c == '\r' || c == '\n';
  return 1.0 - static_cast<double>(blank) / static_cast<double>(text.size());
}

void BM_ReadScene(benchmark::State& state) { vx_ron_testing::read_anchor_scene(state); }
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

void BM_WriteNodeList(benchmark::State& state) {
  const std::size_t bytes = compact_text().size();
  for (auto _ : state) {
    auto text = vexmora_scene::write_node_list(nodes());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteNodeList)->Unit(benchmark::kMicrosecond);

void BM_WriteNodeListByHand(benchmark::State& state) {
  const std::size_t bytes = compact_text().size();
  for (auto _ : state) {
    auto text = write_by_hand(nodes());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteNodeListByHand)->Unit(benchmark::kMicrosecond);

void BM_ReadNodeList(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    auto list = vexmora_scene::read_node_list_text(text);
    if (!list) state.SkipWithError(list.error().to_string().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadNodeList)->Unit(benchmark::kMicrosecond);

void print_node_list_figures(const vx_bench::RatioReporter& r) {
  std::printf("node list: %zu bytes for %zu nodes\n", compact_text().size(), kNodes);
  const double read = r.counter("BM_ReadNodeList", "bytes_per_second");
  const double anchor = r.counter("BM_ReadScene", "bytes_per_second");
  if (read <= 0 || anchor <= 0) return;
  // The anchor is the pretty layout, mostly indentation; the node list has none.
  const double anchor_inked = inked_share(anchor_text());
  const double list_inked = inked_share(compact_text());
  std::printf("the same counting only bytes that are not blanks (%.0f%% of the anchor, %.0f%% of the list): %.2f\n",
              100 * anchor_inked, 100 * list_inked, (read * list_inked) / (anchor * anchor_inked));
}

}  // namespace node_list_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_WriteNodeList", "BM_WriteNodeListByHand", "compact write / hand-written loop time", "at most 3"},
       {"BM_ReadNodeList", "BM_ReadScene", "node list read / BM_ReadScene MB/s", "at least 0.8", true,
        "bytes_per_second"}},
      {.print_after = node_list_bench::print_node_list_figures});
}
