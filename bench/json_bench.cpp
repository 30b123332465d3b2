// JSON writer and reader on a 10,000-row result of 8 mixed columns, beside
// nlohmann::json on the same data, so the ratio comes from one run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace {

using quillmar::List;
using quillmar::Map;
using quillmar::Value;

constexpr int kRows = 10000;

// Rows depend on nothing but the index, so the benchmarks that call this all work on equal data,
// and figures from one run can be set side by side.
Value MakeRows() {
  List rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Map row;
    row.reserve(8);
    row.Set("id", Value(int64_t{i} * 7919));
    // Counting from 100000000000 keeps the last group at twelve digits for every row, so each uuid
    // is 24 + 12 = 36 characters long.
    row.Set("uuid", Value("0b5f6c1e-6a4b-4c1f-9a55-" + std::to_string(100000000000 + i)));
    row.Set("name", Value("Customer number " + std::to_string(i)));
    row.Set("email", Value("user" + std::to_string(i) + "@example.com"));
    row.Set("amount", Value(i * 1.25 + 0.1));
    row.Set("active", Value(i % 3 == 0));
    row.Set("created_at", Value("2026-12-16T09:21:19Z"));
    // Odd rows hold null, even rows a text whose quotes must be escaped, so both paths of a writer
    // are timed.
    row.Set("note", i % 2 ? Value() : Value("a <b>note</b> & \"quotes\""));
    rows.push_back(Value(std::move(row)));
  }
  return Value(std::move(rows));
}

// Builds the nlohmann tree from the text of the same rows; parse throws if that text is not valid
// JSON.
nlohmann::json ToNlohmann(const Value& rows) {
  return nlohmann::json::parse(quillmar::json::ToString(rows));
}

void BM_QuillmarWrite(benchmark::State& state) {
  Value rows = MakeRows();
  std::string out;
  for (auto _ : state) {
    // Clearing normally keeps the string's capacity, so later passes reuse the buffer, while
    // BM_NlohmannDump makes a new string on each pass.
    out.clear();
    benchmark::DoNotOptimize(quillmar::json::Write(rows, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_QuillmarWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  nlohmann::json rows = ToNlohmann(MakeRows());
  size_t size = 0;
  for (auto _ : state) {
    std::string out = rows.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the length of nlohmann's own text, which need not equal that of BM_QuillmarWrite; compare
  // times before byte rates.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_QuillmarParse(benchmark::State& state) {
  std::string text = quillmar::json::ToString(MakeRows());
  for (auto _ : state) {
    auto parsed = quillmar::json::Parse(text);
    benchmark::DoNotOptimize(parsed.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuillmarParse)->Unit(benchmark::kMillisecond);

// Parses the same text as BM_QuillmarParse. In both loops the parsed tree is destroyed inside the
// pass, so freeing it is part of the time.
void BM_NlohmannParse(benchmark::State& state) {
  std::string text = quillmar::json::ToString(MakeRows());
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
