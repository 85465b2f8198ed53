// velmor-baseline: the plain build the benchmark measures velmor against.
//
// It is kept deliberately simple: formatted stdio for every number, one
// growable hull list per tree node, fixed global arrays, recursive build and
// query.  Its answers are the reference the faster engine must reproduce, so
// nothing here is tuned; change it only to fix a fault.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

using std::pair;
using std::vector;

struct abc {
  long long slope = 0;
  long long intercept = 0;
};

struct node {
  int lo = 0;
  int hi = 0;
  vector<pair<long long, int>> hull;  // (largest x at which chosen, line index)
};

const long long INF = 1000000000000000000LL;

abc line[100010];
node t[1000000];

int n, l, r, k;

// Lines in merge order: by slope, then by intercept.
bool cmp(abc a, abc b) {
  if (a.slope != b.slope) return a.slope < b.slope;
  return a.intercept < b.intercept;
}

// Largest integer x at which c is no larger than p (p before c in cmp order).
// A repeated slope gets -INF, so no query ever picks it.
long long boundary(abc p, abc c) {
  if (p.slope == c.slope) return -INF;
  // Wrapping subtraction, done unsigned so it stays defined.
  long long num = (long long)((unsigned long long)c.intercept - (unsigned long long)p.intercept);
  long long den = (long long)((unsigned long long)p.slope - (unsigned long long)c.slope);
  // The quotient is taken in x87 extended precision and then rounded to
  // double before the floor; below 2^52 this is the exact floor.
  long double q = (long double)num / (long double)den;
  return (long long)std::floor((double)q);
}

void build(int v, int lo, int hi) {
  t[v].lo = lo;
  t[v].hi = hi;
  if (hi - lo == 1) {
    t[v].hull.push_back({INF, lo});
    return;
  }
  int mid = (lo + hi) / 2;
  build(2 * v, lo, mid);
  build(2 * v + 1, mid, hi);

  vector<int> A, B;
  for (const auto& e : t[2 * v].hull) A.push_back(e.second);
  for (const auto& e : t[2 * v + 1].hull) B.push_back(e.second);

  vector<pair<long long, int>> R;
  size_t a = 0, b = 0;
  // Of two identical records the right child's comes first.
  if (cmp(line[A[0]], line[B[0]])) {
    R.push_back({INF, A[0]});
    a = 1;
  } else {
    R.push_back({INF, B[0]});
    b = 1;
  }
  while (a < A.size() || b < B.size()) {
    int c;
    if (a < A.size() && b < B.size()) {
      if (cmp(line[A[a]], line[B[b]]))
        c = A[a++];
      else
        c = B[b++];
    } else if (a < A.size()) {
      c = A[a++];
    } else {
      c = B[b++];
    }
    // Drop every entry that c undercuts over the whole stretch where that
    // entry was chosen; <= so a line through a shared integer point goes.
    long long X;
    for (;;) {
      X = boundary(line[R.back().second], line[c]);
      if (R.back().first <= X) {
        R.pop_back();
        // Only when a boundary reaches INF (intercepts ~1e18 apart)
        // could the first entry go; keep c as the sole entry then.
        if (R.empty()) break;
      } else {
        break;
      }
    }
    R.push_back({X, c});
  }
  t[v].hull = R;
}

long long get(int v, int a, int b, long long x) {
  if (t[v].lo >= b || t[v].hi <= a) return INF;
  if (t[v].lo < a || b < t[v].hi) {
    long long p = get(2 * v, a, b, x);
    long long q = get(2 * v + 1, a, b, x);
    return p < q ? p : q;
  }
  // Last entry whose boundary is >= x; entry 0 (INF) always qualifies.
  int low = 0, high = (int)t[v].hull.size();
  while (high - low > 1) {
    int mid = (low + high) / 2;
    if (t[v].hull[mid].first < x)
      high = mid;
    else
      low = mid;
  }
  int s = t[v].hull[low].second;
  // Wrapping multiply-add, done unsigned so it stays defined.
  return (long long)((unsigned long long)line[s].slope * (unsigned long long)x + (unsigned long long)line[s].intercept);
}

int main() {
  // Results of freopen/scanf are deliberately not checked: a missing number
  // leaves its target as it was.
  [[maybe_unused]] FILE* in = freopen("velmor.in", "r", stdin);
  [[maybe_unused]] FILE* out = freopen("velmor.out", "w", stdout);
  [[maybe_unused]] int got = scanf("%d", &n);
  for (int i = 0; i < n; i++) {
    // First number is the intercept, second the slope.
    got = scanf("%lld%lld", &line[i].intercept, &line[i].slope);
  }
  build(1, 0, n);

  int q = 0;
  got = scanf("%d", &q);
  if (q <= 0) return 0;
  for (int j = 0; j < q; j++) {
    got = scanf("%d%d%d", &l, &r, &k);
    // 32-bit wrapping decrement, so even INT_MIN stays defined.
    k = (int)((unsigned)k - 1u);
    l = (int)((unsigned)l - 1u);
    printf("%lld\n", get(1, l, r, (long long)k));
  }
  return 0;
}
