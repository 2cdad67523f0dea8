#pragma once

// The vector forms' bookkeeping of the descent: which edges are due in an epoch and in which
// order the lanes take them. It follows optimize_layout.hpp's order exactly; optimize_layout.cpp
// computes the same order plainly, edge by edge.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/cpu_features.hpp"
#include "umap/fuzzy_graph.hpp"
#include "umap/optimize_layout.hpp"

namespace umap::detail {

constexpr int kLanes = kDescentLanes;

// An edge's sampling schedule depends on its epochs_per_sample alone, so edges of equal value (a
// few thousand values, where there are millions of edges) share one: kept and advanced once per
// value and epoch, with the same double-precision steps as one edge's, it leaves the inner loop
// without per-edge state or divisions. The edges stay in row order, each with its period's number:
// taken grouped by period, the edges of one weight (all first neighbours, say) would move their
// points together, which measurably spoils the layout.
class Periods {
 public:
  Periods(const FuzzyGraph& graph, const LayoutParameters& p);

  // The periods sampled in this epoch, with their numbers of negative samples in negatives().
  const std::vector<std::uint32_t>& advance(double epoch);

  const std::vector<std::int32_t>& negatives() const { return negatives_; }
  int rate() const { return rate_; }
  std::size_t n_periods() const { return size_.size(); }
  // The edges in row order, each as head | tail << 32.
  const std::vector<std::uint64_t>& ends() const { return ends_; }
  // Each edge's period, in 16 bits where the periods number at most 65,536 (nearly always), else
  // in 32; the other is empty.
  const std::vector<std::uint16_t>& narrow_of_edge() const { return narrow_of_edge_; }
  const std::vector<std::uint32_t>& wide_of_edge() const { return wide_of_edge_; }
  std::size_t size(std::uint32_t p) const { return size_[p]; }
  std::size_t n_edges() const { return ends_.size(); }

 private:
  // The distinct values in increasing order, which number the periods.
  std::vector<double> epochs_per_sample_, epochs_per_negative_, next_sample_, next_negative_;
  std::vector<std::size_t> size_;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint16_t> narrow_of_edge_;
  std::vector<std::uint32_t> wide_of_edge_;
  std::vector<std::int32_t> negatives_;
  std::vector<std::uint32_t> due_;
  int rate_;
};

// One block of an epoch's due edges, in row order, cut into kLanes parts: lane l takes edge
// l * part + t at step t. Every lane of a step so has the same number of negative samples, the
// block's rounds, where mixed lanes would all wait on the neediest.
struct PlanBlock {
  const std::uint64_t* edges;  // head | tail << 32
  std::size_t size, part;
  int rounds;
};

// Step t of a block: each lane's ends into head and tail, and its number of active lanes, a prefix
// of the lanes; idle lanes sit on vertex 0. Read step by step while the descent runs: laid out
// step by step in a pass of their own before each epoch, the parts were written and read back
// once more, and the pass waited on 64 far-apart streams; the descent measured slower so.
[[gnu::always_inline]] inline int read_step(const PlanBlock& b, std::size_t t, std::int32_t* head,
                                            std::int32_t* tail) {
  const std::uint64_t* at = b.edges + t;
  const auto take = [&](int l) {
    const std::uint64_t ends = at[std::size_t(l) * b.part];
    head[l] = static_cast<std::int32_t>(ends);
    tail[l] = static_cast<std::int32_t>(ends >> 32);
  };
  // Nearly every step has every lane active (the last one is), a loop of known length.
  if ((kLanes - 1) * b.part + t < b.size) {
    for (int l = 0; l < kLanes; ++l) take(l);
    return kLanes;
  }
  const auto active = static_cast<int>((b.size - t + b.part - 1) / b.part);
  for (int l = 0; l < active; ++l) take(l);
  for (int l = active; l < kLanes; ++l) head[l] = tail[l] = 0;
  return active;
}

// One epoch's due edges in blocks of equal numbers of negative samples, the usual number
// (negative_sample_rate) first, then the others by their number.
struct EpochPlan {
  std::vector<PlanBlock> blocks;  // in the order the descent takes them
};

// Epochs planned together, in one pass over the edges: each edge's blocks in all of them come from
// one look-up, and its ends are loaded once. Planned one epoch at a time, these passes took a sixth
// of the descent at 20,000 points; four at a time with the vector forms' pass, about half that.
inline constexpr int kEpochsAtOnce = 4;

// A pass's state: for each epoch planned, where its blocks take their next edges. The edges of the
// usual blocks, nearly all of them, are written at their block's end in passing (see sort_edges).
struct EdgeSorting {
  static constexpr std::uint32_t kNotDue = 0xff;
  static constexpr std::size_t kSpare = 4;  // slots past each usual block, written in passing
  // Per period, its block in epoch k in byte k: 0 for the usual number of negative samples, kNotDue
  // where the period is not due.
  const std::uint32_t* block_of;
  std::array<std::uint64_t*, kEpochsAtOnce> usual, blocks;
  std::array<std::size_t, kEpochsAtOnce> n_usual;
  std::array<std::size_t*, kEpochsAtOnce> fill;  // where each other block's next edge goes
};

// One pass over edges [begin, end) in row order, each appended to its blocks, for either width of
// the period numbers; a form may have faster ones of its own, which must end with these on the
// remainder.
template <class Period>
using SortPassOf = void (*)(EdgeSorting& s, const Period* of_edge, const std::uint64_t* ends,
                            std::size_t begin, std::size_t end);
struct SortPass {
  SortPassOf<std::uint16_t> narrow;
  SortPassOf<std::uint32_t> wide;
};
void sort_edges(EdgeSorting& s, const std::uint16_t* of_edge, const std::uint64_t* ends,
                std::size_t begin, std::size_t end);
void sort_edges(EdgeSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                std::size_t begin, std::size_t end);
inline constexpr SortPass kSortEdges{sort_edges, sort_edges};
#if QUORVI_TARGET_REGIONS
// Eight edges at a time, where the processor has AVX2 (descent_avx2.cpp).
extern const SortPass kSortEdgesAvx2;
#endif

class EpochPlans {
 public:
  // Room for kEpochsAtOnce epochs of every edge; untouched until used, so that only the due
  // edges' share of it is ever resident.
  EpochPlans(const Periods& periods, SortPass sort_pass);

  // Plans epochs first .. first + count - 1 (count at most kEpochsAtOnce), advancing the periods.
  void build(Periods& periods, int first, int count);
  const EpochPlan& operator[](int k) const { return plans_[k]; }

 private:
  // An epoch's due periods and blocks: each block's number of negative samples, size and start,
  // and where its next edge goes.
  struct Blocks {
    std::vector<std::uint32_t> due;
    std::vector<int> counts;
    std::vector<std::size_t> sizes, starts, fill;
  };
  void number_blocks(const Periods& periods, int k);

  SortPass sort_pass_;
  std::array<EpochPlan, kEpochsAtOnce> plans_;
  std::array<Blocks, kEpochsAtOnce> blocks_;
  // See EdgeSorting; all kNotDue between the builds.
  std::vector<std::uint32_t> block_of_;
  // Each epoch's blocks, the other blocks first, then the usual one and the spare slots.
  std::array<std::unique_ptr<std::uint64_t[]>, kEpochsAtOnce> edges_;
};

}  // namespace umap::detail
