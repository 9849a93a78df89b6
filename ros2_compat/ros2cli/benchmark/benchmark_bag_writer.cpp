// Recording throughput of the bag writer (messages committed in batches) against the plain way of
// writing the same rows, one autocommitted INSERT per message.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ros2cli/bag_writer.hpp"

namespace fs = std::filesystem;

namespace
{

std::vector<uint8_t> payload(size_t size)
{
  // Seeded so every run writes the same bytes.
  std::mt19937 rng(42);
  std::vector<uint8_t> p(size);
  for (auto & b : p) {
    b = static_cast<uint8_t>(rng());
  }
  return p;
}

fs::path fresh_dir(const std::string & name)
{
  const fs::path dir = fs::temp_directory_path() /
    ("ros2cli_bench_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  return dir;
}

void BagWriterBatched(benchmark::State & state)
{
  const auto data = payload(static_cast<size_t>(state.range(0)));
  const fs::path dir = fresh_dir("batched");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
    ros2cli::SqliteBagWriter writer(dir.string());
    const int64_t id = writer.add_topic({"/t", "std_msgs/msg/UInt8MultiArray", "cdr", ""});
    for (int i = 0; i < 1000; ++i) {
      writer.write(id, i, data.data(), data.size());
      if (i % 250 == 249) {
        writer.flush();
      }
    }
    writer.close();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  fs::remove_all(dir);
}

void SqliteAutocommitBaseline(benchmark::State & state)
{
  const auto data = payload(static_cast<size_t>(state.range(0)));
  const fs::path dir = fresh_dir("baseline");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
    sqlite3 * db = nullptr;
    sqlite3_open((dir / "bag_0.db3").c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, "
      "timestamp INTEGER NOT NULL, data BLOB NOT NULL);", nullptr, nullptr, nullptr);
    sqlite3_stmt * st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO messages (timestamp, topic_id, data) VALUES (?, ?, ?);",
      -1, &st, nullptr);
    for (int i = 0; i < 1000; ++i) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, i);
      sqlite3_bind_int64(st, 2, 1);
      sqlite3_bind_blob(st, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BagWriterBatched)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteAutocommitBaseline)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
