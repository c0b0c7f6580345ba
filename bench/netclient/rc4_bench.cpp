// RC4 Crypt on 64 KiB bodies beside OpenSSL's RC4 (legacy provider). Both restart from the key
// schedule for every body, as every game-server message does; a third run shows OpenSSL's plain
// keystream speed without the restart.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "netclient/rc4.h"

namespace {

// Used for every run, so the rates compare equal work; 65536 also fits the int length that
// EVP_EncryptUpdate takes.
constexpr size_t kBody = 64 * 1024;

std::vector<uint8_t> Key() {
    std::vector<uint8_t> key(16);
    // The cast keeps the low byte: i = 6 gives 233, i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
    return key;
}

std::vector<uint8_t> Body() {
    std::vector<uint8_t> body(kBody);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    return body;
}

EVP_CIPHER* OpenSslCipher() {
    // Built on the first call and shared by later runs, so loading and fetching stay out of the
    // timed loops. A failed fetch is kept as null too, which OpenSsl checks.
    static EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider by hand turns off OpenSSL's automatic fallback to the default one, so
        // it is loaded explicitly as well.
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    }();
    return cipher;
}

void BM_Crypt(benchmark::State& state) {
    netclient::RC4 rc4(Key());
    std::vector<uint8_t> body = Body();
    for (auto _ : state) {
        rc4.Crypt(body);
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    // One item is one body, so items per second means bodies per second here and in OpenSsl.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Crypt);

void OpenSsl(benchmark::State& state, bool rekeyEachBody) {
    EVP_CIPHER* cipher = OpenSslCipher();
    if (!cipher) {
        state.SkipWithError("OpenSSL's legacy provider has no RC4");
        return;
    }
    std::vector<uint8_t> key = Key();
    std::vector<uint8_t> body = Body();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Chooses the cipher without a key, so the key length can be set before the key is read.
    EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
    int len = 0;
    for (auto _ : state) {
        // The null cipher keeps the one already chosen; passing the key again reruns the key
        // schedule. Without this, each body continues the previous one's keystream.
        if (rekeyEachBody) EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
        EVP_EncryptUpdate(ctx, body.data(), &len, body.data(), static_cast<int>(body.size()));
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}

void BM_OpenSslRekeyed(benchmark::State& state) { OpenSsl(state, true); }
BENCHMARK(BM_OpenSslRekeyed);

void BM_OpenSslStream(benchmark::State& state) { OpenSsl(state, false); }
BENCHMARK(BM_OpenSslStream);

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // These names must match the functions registered with BENCHMARK.
    reporter.Speed("Crypt vs OpenSSL RC4, both rekeyed per body", "BM_Crypt", "BM_OpenSslRekeyed", 1.0);
    reporter.Speed("Crypt vs OpenSSL RC4 keystream alone", "BM_Crypt", "BM_OpenSslStream", 1.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
