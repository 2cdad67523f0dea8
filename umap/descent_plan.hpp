#pragma once

// The vector forms' bookkeeping of the descent: which edges are due in an epoch and in which
// order the lanes take them, laid out for whole-vector loads. It follows optimize_layout.hpp's
// order exactly; optimize_layout.cpp computes the same order plainly, edge by edge.

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // The edges in row order, each as head | tail << 32, and each edge's period.
  const std::vector<std::uint64_t>& ends() const { return ends_; }
  const std::vector<std::uint32_t>& of_edge() const { return of_edge_; }
  std::size_t size(std::uint32_t p) const { return size_[p]; }
  std::size_t n_edges() const { return ends_.size(); }

 private:
  // The distinct values in increasing order, which number the periods.
  std::vector<double> epochs_per_sample_, epochs_per_negative_, next_sample_, next_negative_;
  std::vector<std::size_t> size_;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint32_t> of_edge_;
  std::vector<std::int32_t> negatives_;
  std::vector<std::uint32_t> due_;
  int rate_;
};

// The due edges of an epoch sorted into blocks, in row order within each (see EpochPlan::build).
struct BlockSorting {
  static constexpr std::uint32_t kNotDue = 0xff;
  static constexpr std::size_t kSpare = 8;  // slots past the usual block, written in passing
  const std::uint32_t* block_of;            // each period's block, or kNotDue
  std::uint64_t* blocks;                    // the blocks' edges, block after block
  std::size_t* fill;                        // where each block's next edge goes
  std::uint64_t* usual;  // block 0, the usual number of negative samples, the last block
  std::size_t n_usual = 0;
};

// One pass over edges [0, n_edges) in row order, each appended to its block; a form may have a
// faster one of its own, which must end with this one on the remainder.
using SortPass = void (*)(BlockSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                          std::size_t n_edges);
void sort_edges(BlockSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                std::size_t n_edges);

// One epoch's steps, laid out step by step: slot t * kLanes + l holds lane l's edge at step t, so
// that a step reads its lanes' ends with whole-vector loads. The due edges come in blocks of equal
// numbers of negative samples, the usual number (negative_sample_rate) first, then the others by
// their number; each block, in row order, is cut into kLanes parts of its own. So every lane of a
// step has the same number of negative samples, the step's rounds, where mixed lanes would all
// wait on the neediest. Idle lanes, at the ends of a block's last parts, sit on vertex 0 and come
// after the step's active lanes.
struct EpochPlan {
  std::vector<std::int32_t> head, tail;      // per slot
  std::vector<std::int32_t> active, rounds;  // per step
  std::size_t n_steps = 0;

  // Room for an epoch of every edge and a few blocks, so that the epochs do not reallocate.
  EpochPlan(const Periods& periods, SortPass sort_pass);

  void build(const Periods& periods, const std::vector<std::uint32_t>& due);

 private:
  std::vector<std::size_t> number_blocks(const Periods& periods,
                                         const std::vector<std::uint32_t>& due);
  void add_block(const std::uint64_t* block, std::size_t n, int count);

  SortPass sort_pass_;
  std::vector<std::uint32_t> block_of_;  // scratch: each period's block, or kNotDue
  std::vector<int> counts_;              // scratch: each block's number of negative samples
  std::vector<std::size_t> fill_;        // scratch: where each block's next edge goes
  std::vector<std::uint64_t> blocks_;    // scratch: the blocks' edges, block after block
};

}  // namespace umap::detail
