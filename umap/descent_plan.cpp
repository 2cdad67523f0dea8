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
  of_edge_.resize(per_edge.size());
  for (std::size_t e = 0; e < per_edge.size(); ++e) {
    const auto [at, added] =
        number_of.try_emplace(per_edge[e], static_cast<std::uint32_t>(epochs_per_sample_.size()));
    if (added) epochs_per_sample_.push_back(per_edge[e]);
    of_edge_[e] = at->second;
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
  for (std::uint32_t& number : of_edge_) {
    number = rank[number];
    ++size_[number];
  }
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

// Nearly all due edges are in the usual block; each edge is written at that block's end whether it
// belongs there or not, and the end moves on past it only where it does, since a branch on it
// would be mispredicted often (an edge is due in about a third of the epochs). The few edges of
// the other blocks take a branch. The end is kept in a local: for all the compiler knows, the
// stores of edges could change it, and it would be read back from memory after each.
void sort_edges(BlockSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                std::size_t n_edges) {
  std::uint64_t* const usual = s.usual;
  std::size_t n_usual = s.n_usual;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const std::uint32_t b = s.block_of[of_edge[e]];
    usual[n_usual] = ends[e];
    n_usual += (b - 1) >> 31;  // 1 for block 0 alone, in arithmetic that GCC keeps branch-free
    if (b - 1 < BlockSorting::kNotDue - 1u) [[unlikely]]
      s.blocks[s.fill[b]++] = ends[e];
  }
  s.n_usual = n_usual;
}

EpochPlan::EpochPlan(const Periods& periods, SortPass sort_pass)
    : sort_pass_(sort_pass), block_of_(periods.n_periods(), BlockSorting::kNotDue) {
  const std::size_t steps = periods.n_edges() / kLanes + 16;
  head.reserve(steps * kLanes);
  tail.reserve(steps * kLanes);
  active.reserve(steps);
  rounds.reserve(steps);
  blocks_.resize(periods.n_edges() + BlockSorting::kSpare);
}

void EpochPlan::build(const Periods& periods, const std::vector<std::uint32_t>& due) {
  const std::vector<std::size_t> sizes = number_blocks(periods, due);
  // The other blocks first in the scratch, then the usual one and the spare slots.
  std::vector<std::size_t> starts(sizes.size());
  std::size_t n_due = 0;
  for (std::size_t b = 1; b < sizes.size(); ++b) starts[b] = std::exchange(n_due, n_due + sizes[b]);
  starts[0] = std::exchange(n_due, n_due + sizes[0]);
  // One pass over the edges in row order.
  fill_ = starts;
  BlockSorting sorting{block_of_.data(), blocks_.data(), fill_.data(), blocks_.data() + starts[0]};
  sort_pass_(sorting, periods.of_edge().data(), periods.ends().data(), periods.n_edges());
  for (const std::uint32_t p : due) block_of_[p] = BlockSorting::kNotDue;

  // Each block leaves at most one step partly idle.
  const std::size_t most_steps = n_due / kLanes + sizes.size();
  head.resize(most_steps * kLanes);
  tail.resize(most_steps * kLanes);
  active.resize(most_steps);
  rounds.resize(most_steps);
  n_steps = 0;
  for (std::size_t b = 0; b < sizes.size(); ++b)
    add_block(blocks_.data() + starts[b], sizes[b], counts_[b]);
}

// Marks each due period with its block, the usual number of negative samples first, then the
// others by increasing number; returns the blocks' sizes.
std::vector<std::size_t> EpochPlan::number_blocks(const Periods& periods,
                                                  const std::vector<std::uint32_t>& due) {
  const std::vector<std::int32_t>& negatives_of = periods.negatives();
  counts_.assign(1, periods.rate());
  for (const std::uint32_t p : due)
    if (std::find(counts_.begin(), counts_.end(), negatives_of[p]) == counts_.end())
      counts_.push_back(negatives_of[p]);
  std::sort(counts_.begin() + 1, counts_.end());
  if (counts_.size() > BlockSorting::kNotDue)
    throw quorvi::Error(
        "umap::optimize_layout: more than 255 numbers of negative samples in one epoch");
  std::vector<std::size_t> sizes(counts_.size(), 0);
  for (const std::uint32_t p : due) {
    const auto b = static_cast<std::uint32_t>(
        std::find(counts_.begin(), counts_.end(), negatives_of[p]) - counts_.begin());
    block_of_[p] = b;
    sizes[b] += periods.size(p);
  }
  return sizes;
}

void EpochPlan::add_block(const std::uint64_t* block, std::size_t n, int count) {
  const std::size_t part = (n + kLanes - 1) / kLanes;
  for (std::size_t t = 0; t < part; ++t, ++n_steps) {
    // Lane l is active where l * part + t < n: a prefix of the lanes.
    const int lanes = static_cast<int>(std::min<std::size_t>(kLanes, (n - t + part - 1) / part));
    std::int32_t* h = head.data() + n_steps * kLanes;
    std::int32_t* tl = tail.data() + n_steps * kLanes;
    for (int l = 0; l < lanes; ++l) {
      const std::uint64_t ends = block[std::size_t(l) * part + t];
      h[l] = static_cast<std::int32_t>(ends);
      tl[l] = static_cast<std::int32_t>(ends >> 32);
    }
    for (int l = lanes; l < kLanes; ++l) h[l] = tl[l] = 0;
    active[n_steps] = lanes;
    rounds[n_steps] = std::max(count, 0);
  }
}

}  // namespace umap::detail
