# Writes the expected values of stats_test from R (Debian r-base-core; R 4.2 made the committed
# files). Run from the repository root:  Rscript stats/tests/make_expected.R
#
# The odds ratio and its interval: fisher.test solves its equations with uniroot's default
# tolerance, up to 1e-2 relative off on small tables. The same equations, with fisher.test's own
# functions (dnhyper, mnhyper, pnhyper, copied below), are solved here to 1e-14 in the log of the
# odds ratio, and fisher.test's own figures are kept beside them.

options(digits = 17)
out_dir <- "stats/tests"
fmt <- function(v) ifelse(is.infinite(v), ifelse(v > 0, "inf", "-inf"), sprintf("%.17g", v))

# fisher.test's conditional distribution of a, from its source (R 4.2, stats/R/fisher.test.R).
conditional <- function(a, b, c, d) {
  m <- a + b; n <- c + d; k <- a + c
  lo <- max(0, k - n); hi <- min(k, m)
  support <- lo:hi
  logdc <- dhyper(support, m, n, k, log = TRUE)
  dnhyper <- function(ncp) {
    d <- logdc + log(ncp) * support
    d <- exp(d - max(d))
    d / sum(d)
  }
  mnhyper <- function(ncp) {
    if (ncp == 0) return(lo)
    if (ncp == Inf) return(hi)
    sum(support * dnhyper(ncp))
  }
  pnhyper <- function(q, ncp, upper.tail = FALSE) {
    if (ncp == 1) {
      return(if (upper.tail) phyper(q - 1, m, n, k, lower.tail = FALSE) else phyper(q, m, n, k))
    }
    if (ncp == 0) return(as.numeric(if (upper.tail) q <= lo else q >= lo))
    if (ncp == Inf) return(as.numeric(if (upper.tail) q <= hi else q >= hi))
    sum(dnhyper(ncp)[if (upper.tail) support >= q else support <= q])
  }
  list(x = a, lo = lo, hi = hi, mnhyper = mnhyper, pnhyper = pnhyper)
}

# The roots of fisher.test's equations, in s = log(odds ratio) to 1e-14.
exact_root <- function(f) uniroot(function(s) f(exp(s)), c(-700, 700), tol = 1e-14)$root
exact_odds_ratio <- function(a, b, c, d, alpha = 0.025) {
  h <- conditional(a, b, c, d)
  x <- h$x
  estimate <- if (x == h$lo) 0 else if (x == h$hi) Inf else
    exp(exact_root(function(t) h$mnhyper(t) - x))
  low <- if (x == h$lo) 0 else exp(exact_root(function(t) h$pnhyper(x, t, TRUE) - alpha))
  high <- if (x == h$hi) Inf else exp(exact_root(function(t) h$pnhyper(x, t) - alpha))
  c(estimate, low, high)
}

# a, b, c, d as matrix(c(a, b, c, d), 2): a feature altered in a of a + b samples of the first
# cohort and in c of c + d of the second.
tables <- list(
  small_odds = c(10, 90, 2, 98), uniroot_off = c(1, 9, 20, 5), balanced = c(3, 3, 3, 3),
  mirrored = c(2, 5, 5, 2), zero_a = c(0, 5, 3, 4), zero_b = c(5, 0, 3, 4), zero_c = c(3, 4, 0, 5),
  zero_d = c(3, 4, 5, 0), altered_everywhere = c(5, 0, 7, 0), altered_nowhere = c(0, 5, 0, 7),
  one_sample_each_differ = c(1, 0, 0, 1), one_sample_each_same = c(1, 0, 1, 0),
  one_sample_against_five = c(0, 1, 3, 2), ten_thousand_each = c(1200, 8800, 1000, 9000),
  ten_thousand_half = c(5000, 5000, 5000, 5000), ten_thousand_rare = c(0, 10000, 10, 9990),
  ten_thousand_apart = c(3000, 7000, 1000, 9000),
  fifty_thousand_underflow = c(25000, 25000, 5000, 45000))
rows <- lapply(names(tables), function(name) {
  t <- tables[[name]]
  r <- fisher.test(matrix(t, 2))
  e <- exact_odds_ratio(t[1], t[2], t[3], t[4])
  c(name, t, fmt(c(r$p.value, e, r$estimate, r$conf.int)))
})
fisher <- do.call(rbind, rows)
colnames(fisher) <- c("case", "a", "b", "c", "d", "p_value", "estimate", "low", "high",
                      "fisher_test_estimate", "fisher_test_low", "fisher_test_high")
write.table(fisher, file.path(out_dir, "expected_fisher.tsv"), sep = "\t", quote = FALSE,
            row.names = FALSE)

# Two cohorts by clusters, rows separated by "|"; clusters absent from both are left out first.
contingency <- list(
  five_clusters = "40,25,30,10,15|20,35,28,12,30",
  small_expected = "3,0,1,2,4|1,2,0,5,1",
  three_clusters = "100,50,7|80,60,20",
  two_by_two = "9,1|3,7")
rows <- lapply(names(contingency), function(name) {
  m <- do.call(rbind, lapply(strsplit(strsplit(contingency[[name]], "|", fixed = TRUE)[[1]], ","),
                             as.numeric))
  r <- suppressWarnings(chisq.test(m, correct = FALSE))
  c(name, contingency[[name]], fmt(c(r$statistic, r$parameter, r$p.value, min(r$expected))))
})
chi <- do.call(rbind, rows)
colnames(chi) <- c("case", "table", "statistic", "degrees_of_freedom", "p_value",
                   "smallest_expected")
write.table(chi, file.path(out_dir, "expected_chi_squared.tsv"), sep = "\t", quote = FALSE,
            row.names = FALSE)

proportions <- list(none = c(0, 10), all = c(10, 10), some = c(3, 17), one_of_one = c(1, 1),
                    none_of_one = c(0, 1), large = c(5000, 50000), rare = c(1, 50000))
rows <- lapply(names(proportions), function(name) {
  x <- proportions[[name]]
  r <- suppressWarnings(prop.test(x[1], x[2], correct = FALSE))
  c(name, x, fmt(r$conf.int))
})
wilson <- do.call(rbind, rows)
colnames(wilson) <- c("case", "count", "total", "low", "high")
write.table(wilson, file.path(out_dir, "expected_wilson.tsv"), sep = "\t", quote = FALSE,
            row.names = FALSE)

p_lists <- list(
  ties = c(0.01, 0.04, 0.04, 0.03, 0.5, 0.04),
  all_equal = c(0.2, 0.2, 0.2),
  monotone_step = c(0.001, 0.008, 0.039, 0.041, 0.042, 0.06, 0.074, 0.205),
  with_zero_and_one = c(0, 1, 0.3, 0),
  single = c(0.03),
  above_one_capped = c(0.9, 0.95, 0.99))
rows <- lapply(names(p_lists), function(name) {
  p <- p_lists[[name]]
  c(name, paste(fmt(p), collapse = ","), paste(fmt(p.adjust(p, method = "BH")), collapse = ","))
})
bh <- do.call(rbind, rows)
colnames(bh) <- c("case", "p_values", "q_values")
write.table(bh, file.path(out_dir, "expected_benjamini_hochberg.tsv"), sep = "\t", quote = FALSE,
            row.names = FALSE)
