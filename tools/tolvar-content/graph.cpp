// Navigation graphs: the nodes and links of a level's AI graph, written as the tagged graph
// file the AIGraph reads ("graphs/graphN.dat" of the mission, N being the graph's level id),
// with the route table of the shortest ways between all nodes along the links.
#include <cmath>
#include <limits>
#include <map>

#include "tests/support/graph_files.h"
#include "tools/tolvar-content/content.h"

namespace {

constexpr f64 kMetre = 4096.0;
constexpr i32 kMaxNodes = 512;  // the route table is the square of this

struct GraphNodeSource {
  f64 x, y, z;
  f32 radius, gamma;
  std::string criteria;
};
struct GraphLinkSource {
  i32 a, b, type;
};

}  // namespace

fs::path GraphSource_Build(const fs::path& path, const fs::path& outFolder) {
  SourceFile src(path);
  std::map<i32, GraphNodeSource> nodes;
  std::vector<GraphLinkSource> links;
  for (size_t i = 0; i < src.LineCount(); ++i) {
    const auto w = src.Words(i);
    if (w.empty()) continue;
    if (w[0] == "node") {
      if (w.size() < 6 || w.size() > 8) src.Fail(i, "node ID X Y Z RADIUS [HEADING] [CRITERIA]");
      const i32 id = i32(src.Integer(i, w, 1, 0, kMaxNodes - 1));
      if (nodes.count(id)) src.Fail(i, "node " + std::to_string(id) + " given twice");
      GraphNodeSource n{src.Real(i, w, 2) * kMetre, src.Real(i, w, 3) * kMetre, src.Real(i, w, 4) * kMetre,
                        src.Real(i, w, 5), 0.0f, ""};
      if (!(n.radius > 0)) src.Fail(i, "a node's radius is above 0");
      if (w.size() >= 7) n.gamma = src.Real(i, w, 6) * f32(M_PI / 180.0);
      if (w.size() == 8) n.criteria = w[7];
      nodes[id] = n;
    } else if (w[0] == "link") {
      if (w.size() != 3 && w.size() != 4) src.Fail(i, "link A B [TYPE]");
      GraphLinkSource l{i32(src.Integer(i, w, 1, 0, kMaxNodes - 1)), i32(src.Integer(i, w, 2, 0, kMaxNodes - 1)), 0};
      if (w.size() == 4) l.type = i32(src.Integer(i, w, 3, 0, 255));
      if (!nodes.count(l.a) || !nodes.count(l.b)) src.Fail(i, "a link joins two nodes given before it");
      if (l.a == l.b) src.Fail(i, "a link joins two different nodes");
      links.push_back(l);
    } else {
      src.Fail(i, "unknown line '" + w[0] + "'");
    }
  }
  if (nodes.empty()) src.FailFile("has no node");
  const i32 n = nodes.rbegin()->first + 1;

  // Shortest ways along the links, both directions, by distance: next[i][j] is the first node
  // after i on the way from i to j.
  constexpr f64 kNone = std::numeric_limits<f64>::infinity();
  std::vector<f64> cost(size_t(n) * n, kNone);
  std::vector<i32> next(size_t(n) * n, -1);
  auto at = [n](i32 i, i32 j) { return size_t(i) * size_t(n) + size_t(j); };
  for (const GraphLinkSource& l : links) {
    const GraphNodeSource &a = nodes[l.a], &b = nodes[l.b];
    const f64 d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    for (auto [i, j] : {std::pair{l.a, l.b}, std::pair{l.b, l.a}})
      if (d < cost[at(i, j)]) {
        cost[at(i, j)] = d;
        next[at(i, j)] = j;
      }
  }
  for (const auto& [k, unused] : nodes)
    for (const auto& [i, unusedI] : nodes)
      for (const auto& [j, unusedJ] : nodes) {
        if (i == j || cost[at(i, k)] == kNone || cost[at(k, j)] == kNone) continue;
        if (cost[at(i, k)] + cost[at(k, j)] < cost[at(i, j)]) {
          cost[at(i, j)] = cost[at(i, k)] + cost[at(k, j)];
          next[at(i, j)] = next[at(i, k)];
        }
      }
  Bytes routes = GraphFile_RouteTable(n);
  for (i32 i = 0; i < n; ++i)
    for (i32 j = 0; j < n; ++j)
      if (next[at(i, j)] != -1) GraphFile_SetRoute(routes, n, i, j, next[at(i, j)], f32(cost[at(i, j)]));

  GraphFileWriter w;
  w.Magic().IntField("nMaxNodes", n).BlobField("RouteTable", routes);
  for (const auto& [id, node] : nodes) w.Node(id, node.x, node.y, node.z, node.gamma, node.radius, -1, node.criteria);
  for (const GraphLinkSource& l : links) w.Link(l.a, l.b, l.type);
  fs::create_directories(outFolder);
  const fs::path out = outFolder / (path.stem().string() + ".dat");
  if (!Bytes_WriteFile(out.string(), w.Take())) throw ContentError(out, 0, "cannot be written");
  return out;
}
