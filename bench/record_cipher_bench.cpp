// Throughput of RecordCipher::seal next to libgcrypt's own AES-256-GCM on the same buffer
// (setiv, encrypt in place, gettag), registered size by size so one run shows what the
// record layer costs on top of the library. bytes_per_second is the payload rate. The
// machine is usually shared: run with repetitions and random interleaving and compare
// the medians, e.g.
//   bench_record_cipher --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bytes.h"
#include "crypto/crypto.h"
#include "crypto/record_cipher.h"

namespace {

using pellux::proto::ByteArray;
using pellux::proto::Bytes;
using pellux::proto::RecordCipher;

constexpr std::size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024};

ByteArray<32> bench_key() {
  ByteArray<32> key;
  pellux::proto::crypto::random_bytes(key);
  return key;
}

Bytes payload(std::size_t n) {
  Bytes b(n);
  pellux::proto::crypto::random_bytes(b);
  return b;
}

void seal(benchmark::State& state, std::size_t size) {
  RecordCipher cipher(bench_key());
  const Bytes plaintext = payload(size);
  for (auto _ : state) {
    auto sealed = cipher.seal(plaintext);
    if (!sealed) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void seal_in_place(benchmark::State& state, std::size_t size) {
  RecordCipher cipher(bench_key());
  Bytes buf = payload(size);
  ByteArray<16> tag;
  for (auto _ : state) {
    if (!cipher.seal_in_place(buf, tag)) {
      state.SkipWithError("seal_in_place failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The baseline: what libgcrypt does for one record with no allocation and no copy.
void gcrypt_in_place(benchmark::State& state, std::size_t size) {
  pellux::proto::crypto::init();
  auto key = bench_key();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0 ||
      gcry_cipher_setkey(h, key.data(), key.size()) != 0) {
    state.SkipWithError("gcrypt setup failed");
    return;
  }
  Bytes buf = payload(size);
  ByteArray<12> nonce{};
  ByteArray<16> tag;
  std::uint64_t counter = 0;
  for (auto _ : state) {
    pellux::proto::put_u64_be(nonce.data() + 4, counter++);
    if (gcry_cipher_setiv(h, nonce.data(), nonce.size()) != 0 ||
        gcry_cipher_encrypt(h, buf.data(), buf.size(), nullptr, 0) != 0 ||
        gcry_cipher_gettag(h, tag.data(), tag.size()) != 0) {
      state.SkipWithError("gcrypt encrypt failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  gcry_cipher_close(h);
}

// libgcrypt from the plaintext into a second, preallocated buffer: the cost of touching
// two buffers instead of one, without any allocation.
void gcrypt_out_of_place(benchmark::State& state, std::size_t size) {
  pellux::proto::crypto::init();
  auto key = bench_key();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0 ||
      gcry_cipher_setkey(h, key.data(), key.size()) != 0) {
    state.SkipWithError("gcrypt setup failed");
    return;
  }
  const Bytes plaintext = payload(size);
  Bytes out(size + 16);
  ByteArray<12> nonce{};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    pellux::proto::put_u64_be(nonce.data() + 4, counter++);
    if (gcry_cipher_setiv(h, nonce.data(), nonce.size()) != 0 ||
        gcry_cipher_encrypt(h, out.data(), size, plaintext.data(), size) != 0 ||
        gcry_cipher_gettag(h, out.data() + size, 16) != 0) {
      state.SkipWithError("gcrypt encrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  gcry_cipher_close(h);
}

std::string label(std::size_t size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + "MiB";
  if (size >= 1024) return std::to_string(size / 1024) + "KiB";
  return std::to_string(size) + "B";
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t size : kSizes) {
    benchmark::RegisterBenchmark(("gcrypt_gcm_in_place/" + label(size)).c_str(), gcrypt_in_place,
                                 size);
    benchmark::RegisterBenchmark(("gcrypt_gcm_out_of_place/" + label(size)).c_str(),
                                 gcrypt_out_of_place, size);
    benchmark::RegisterBenchmark(("RecordCipher_seal/" + label(size)).c_str(), seal, size);
    benchmark::RegisterBenchmark(("RecordCipher_seal_in_place/" + label(size)).c_str(),
                                 seal_in_place, size);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
