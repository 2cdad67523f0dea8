#include "umap/descent_plan.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "common/error.hpp"

namespace umap::detail {

Periods::Periods(const FuzzyGraph& graph, const LayoutParameters& p)
    : rate_(p.negative_sample_rate) {
  const std::vector<double> per_edge = make_epochs_per_sample(graph.weights, p.n_epochs);
  // A few thousand distinct values among a million edges: numbered as they come by a hash map, then
  // renumbered in increasing order, where sorting all the edges' values and searching each took
  // some 3% of the descent at 50,000 points.
  std::unordered_map<double, std::uint32_t> number_of;
  std::vector<std::uint32_t> of_edge(per_edge.size());
  for (std::size_t e = 0; e < per_edge.size(); ++e) {
    const auto [at, added] =
        number_of.try_emplace(per_edge[e], static_cast<std::uint32_t>(epochs_per_sample_.size()));
    if (added) epochs_per_sample_.push_back(per_edge[e]);
    of_edge[e] = at->second;
  }
  std::vector<std::uint32_t> order(epochs_per_sample_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return epochs_per_sample_[x] < epochs_per_sample_[y];
  });
  std::vector<std::uint32_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint32_t>(r);
  std::sort(epochs_per_sample_.begin(), epochs_per_sample_.end());
  size_.assign(epochs_per_sample_.size(), 0);
  for (std::uint32_t& number : of_edge) {
    number = rank[number];
    ++size_[number];
  }
  if (size_.size() <= std::size_t(1) << 16)
    narrow_of_edge_.assign(of_edge.begin(), of_edge.end());
  else
    wide_of_edge_ = std::move(of_edge);
  ends_.resize(per_edge.size());
  for (std::size_t i = 0; i < graph.n_vertices; ++i)
    for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e)
      ends_[e] = std::uint32_t(i) | std::uint64_t(std::uint32_t(graph.columns[e])) << 32;
  for (const double period : epochs_per_sample_)
    epochs_per_negative_.push_back(period / std::max(1, rate_));
  next_sample_ = epochs_per_sample_;
  next_negative_ = epochs_per_negative_;
  negatives_.resize(epochs_per_sample_.size());
}

const std::vector<std::uint32_t>& Periods::advance(double epoch) {
  due_.clear();
  for (std::size_t p = 0; p < next_sample_.size(); ++p) {
    if (!(next_sample_[p] <= epoch)) continue;
    next_sample_[p] += epochs_per_sample_[p];
    const int count =
        rate_ > 0 ? static_cast<int>((epoch - next_negative_[p]) / epochs_per_negative_[p]) : 0;
    next_negative_[p] += count * epochs_per_negative_[p];
    negatives_[p] = count;
    due_.push_back(static_cast<std::uint32_t>(p));
  }
  return due_;
}

// Nearly all due edges are in the usual blocks; each edge is written at each usual block's end
// whether it belongs there or not, and the end moves on past it only where it does, since a
// branch on it would be mispredicted often (an edge is due in a third to a half of the epochs).
// The edges of the other blocks take a branch. The ends are kept in locals: for all the compiler
// knows, the stores of edges could change them, and they would be read back from memory after
// each.
template <class Period>
void sort_edges_of(EdgeSorting& s, const Period* of_edge, const std::uint64_t* ends,
                   std::size_t begin, std::size_t end) {
  std::array<std::size_t, kEpochsAtOnce> n_usual = s.n_usual;
  for (std::size_t e = begin; e < end; ++e) {
    const std::uint32_t blocks = s.block_of[of_edge[e]];
    for (int k = 0; k < kEpochsAtOnce; ++k) {
      const std::uint32_t b = blocks >> (8 * k) & EdgeSorting::kNotDue;
      s.usual[k][n_usual[k]] = ends[e];
      n_usual[k] += b == 0;
      if (b - 1 < EdgeSorting::kNotDue - 1) [[unlikely]]
        s.blocks[k][s.fill[k][b]++] = ends[e];
    }
  }
  s.n_usual = n_usual;
}

void sort_edges(EdgeSorting& s, const std::uint16_t* of_edge, const std::uint64_t* ends,
                std::size_t begin, std::size_t end) {
  sort_edges_of(s, of_edge, ends, begin, end);
}

void sort_edges(EdgeSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                std::size_t begin, std::size_t end) {
  sort_edges_of(s, of_edge, ends, begin, end);
}

EpochPlans::EpochPlans(const Periods& periods, SortPass sort_pass)
    : sort_pass_(sort_pass), block_of_(periods.n_periods(), ~std::uint32_t(0)) {
  for (auto& edges : edges_)
    edges.reset(new std::uint64_t[periods.n_edges() + EdgeSorting::kSpare]);
}

void EpochPlans::build(Periods& periods, int first, int count) {
  EdgeSorting sorting{};
  sorting.block_of = block_of_.data();
  for (int k = 0; k < kEpochsAtOnce; ++k) {
    Blocks& b = blocks_[k];
    b.due.clear();
    if (k < count) b.due = periods.advance(first + k);
    number_blocks(periods, k);
    // The other blocks first, then the usual one.
    b.starts.assign(b.sizes.size(), 0);
    std::size_t n_due = 0;
    for (std::size_t i = 1; i < b.sizes.size(); ++i)
      b.starts[i] = std::exchange(n_due, n_due + b.sizes[i]);
    b.starts[0] = n_due;
    b.fill = b.starts;
    sorting.usual[k] = edges_[k].get() + b.starts[0];
    sorting.blocks[k] = edges_[k].get();
    sorting.fill[k] = b.fill.data();
  }
  if (!periods.narrow_of_edge().empty())
    sort_pass_.narrow(sorting, periods.narrow_of_edge().data(), periods.ends().data(), 0,
                      periods.n_edges());
  else
    sort_pass_.wide(sorting, periods.wide_of_edge().data(), periods.ends().data(), 0,
                    periods.n_edges());
  for (int k = 0; k < kEpochsAtOnce; ++k) {
    const Blocks& b = blocks_[k];
    for (const std::uint32_t p : b.due) block_of_[p] = ~std::uint32_t(0);
    std::vector<PlanBlock>& blocks = plans_[k].blocks;
    blocks.clear();
    for (std::size_t i = 0; i < b.sizes.size(); ++i)
      if (b.sizes[i] > 0)
        blocks.push_back({edges_[k].get() + b.starts[i], b.sizes[i],
                          (b.sizes[i] + kLanes - 1) / kLanes, std::max(b.counts[i], 0)});
  }
}

// Marks each period due in epoch k with its block, the usual number of negative samples first,
// then the others by increasing number, and counts the blocks' edges.
void EpochPlans::number_blocks(const Periods& periods, int k) {
  Blocks& b = blocks_[k];
  const std::vector<std::int32_t>& negatives_of = periods.negatives();
  b.counts.assign(1, periods.rate());
  for (const std::uint32_t p : b.due)
    if (std::find(b.counts.begin(), b.counts.end(), negatives_of[p]) == b.counts.end())
      b.counts.push_back(negatives_of[p]);
  std::sort(b.counts.begin() + 1, b.counts.end());
  if (b.counts.size() > EdgeSorting::kNotDue)
    throw quorvi::Error(
        "umap::optimize_layout: more than 255 numbers of negative samples in one epoch");
  b.sizes.assign(b.counts.size(), 0);
  for (const std::uint32_t p : b.due) {
    const auto i = static_cast<std::uint32_t>(
        std::find(b.counts.begin(), b.counts.end(), negatives_of[p]) - b.counts.begin());
    block_of_[p] = (block_of_[p] & ~(EdgeSorting::kNotDue << (8 * k))) | i << (8 * k);
    b.sizes[i] += periods.size(p);
  }
}

}  // namespace umap::detail
