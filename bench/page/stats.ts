// Summaries the page benchmarks print.
export const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { min: sorted[0], p50: at(0.5), p99: at(0.99), max: sorted.at(-1)! };
};
export const fmt = (s: { min: number; p50: number; p99: number; max: number }, unit = "ms") =>
  `min ${s.min.toFixed(2)} / p50 ${s.p50.toFixed(2)} / p99 ${s.p99.toFixed(2)} / max ${s.max.toFixed(2)} ${unit}`;
