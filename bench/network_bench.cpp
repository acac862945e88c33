// network_bench: TxRx through a real ser2net, over raw TCP (tcp://) and over
// RFC 2217 (rfc2217://), against TxRx on the simulator's pty directly, with
// the reply coming at once and with both frames at the pace of a 9600-baud
// line; and what a
// network TxRx costs in heap allocations. Prints a Markdown table.
//
// The three kinds run in short interleaved blocks (the order rotated from
// block to block), each against its own simulated logger, so that all see
// the same machine load; each block gives the ratio of the network median to
// the direct median, and the table shows the median of those ratios.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "korvex_1.h"
#include "sim/logger_sim.h"
#include "tests/ser2net/ser2net_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kWireBytesPerSecond = 960;  // 9600 baud, 10 bits a character

// A pty takes no time for the request; at 9600 baud the wire takes 8 ms for
// it, which the simulated logger waits before it answers.
constexpr std::chrono::milliseconds kRequestOnTheWire{8};

struct Scenario {
    const char *name;
    korvex::sim::Behaviour logger;
    int blocks;
    int exchangesPerBlock;
};
const Scenario kScenarios[] = {
    {"reply at once", {}, 30, 20},
    {"9600 baud both ways", {korvex::sim::Fault::None, kWireBytesPerSecond, 0, kRequestOnTheWire}, 15, 10},
};

enum Kind { kDirect, kRaw, kRfc2217, kKinds };
const char *const kKindNames[kKinds] = {"direct pty", "ser2net, tcp://", "ser2net, rfc2217://"};

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

std::int32_t SendPreparatory(std::int32_t slot) {
    std::uint8_t r[7];
    return TxRx(slot, 6, 3, 0, 255, 255, 0, 0, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
}

struct KindFigures {
    std::vector<double> wallUs;
    std::vector<double> blockRatios;  // to the direct pty's median of the same block
    long allocations = 0;
    int failures = 0;
};

// One logger per kind, each on its own slot: the direct one opened by its
// pty, the others through a ser2net of their own.
struct Loggers {
    explicit Loggers(const korvex::sim::Behaviour &behaviour) {
        for (auto &logger : sims) logger = std::make_unique<korvex::sim::LoggerSim>(behaviour);
        rawServer = std::make_unique<korvex::testing::Ser2net>(sims[kRaw]->DevicePath());
        rfc2217Server = std::make_unique<korvex::testing::Ser2net>(sims[kRfc2217]->DevicePath());
        names = {sims[kDirect]->DevicePath(), rawServer->RawUrl(), rfc2217Server->Rfc2217Url()};
    }
    std::array<std::unique_ptr<korvex::sim::LoggerSim>, kKinds> sims;
    std::unique_ptr<korvex::testing::Ser2net> rawServer, rfc2217Server;
    std::array<std::string, kKinds> names;
};

std::vector<double> Block(int kind, int count, KindFigures &figures) {
    std::vector<double> samples;
    for (int round = 0; round < count; ++round) {
        bench::allocations = 0;
        const auto start = Clock::now();
        bench::counting = true;
        const std::int32_t result = SendPreparatory(kind);
        bench::counting = false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        figures.allocations += bench::allocations;
        if (result != KORVEX_OK) ++figures.failures;
    }
    figures.wallUs.insert(figures.wallUs.end(), samples.begin(), samples.end());
    return samples;
}

std::array<KindFigures, kKinds> Measure(const Scenario &scenario) {
    Loggers loggers(scenario.logger);
    for (int kind = 0; kind < kKinds; ++kind) {
        if (OpenComport(kind, loggers.names[kind].c_str()) != KORVEX_OK) {
            std::fprintf(stderr, "network_bench: cannot open %s\n", loggers.names[kind].c_str());
            std::exit(1);
        }
    }
    std::array<KindFigures, kKinds> figures;
    for (int block = 0; block < scenario.blocks; ++block) {
        std::array<double, kKinds> medians{};
        for (int step = 0; step < kKinds; ++step) {
            const int kind = (block + step) % kKinds;
            medians[kind] = Median(Block(kind, scenario.exchangesPerBlock, figures[kind]));
        }
        for (int kind = 0; kind < kKinds; ++kind) figures[kind].blockRatios.push_back(medians[kind] / medians[kDirect]);
    }
    for (int kind = 0; kind < kKinds; ++kind) CloseComport(kind);
    return figures;
}

}  // namespace

int main() {
    const std::array<KindFigures, kKinds> all[2] = {Measure(kScenarios[0]), Measure(kScenarios[1])};
    std::printf("| `TxRx` 6/3 | %s: median | ratio to direct | %s: median | ratio to direct | allocations per `TxRx` | failed |\n",
                kScenarios[0].name, kScenarios[1].name);
    std::printf("|---|---|---|---|---|---|---|\n");
    bool withinTargets = true;
    for (int kind = 0; kind < kKinds; ++kind) {
        std::printf("| %s |", kKindNames[kind]);
        long allocations = 0;
        int failures = 0, exchanges = 0;
        for (std::size_t s = 0; s < std::size(all); ++s) {
            const KindFigures &figures = all[s][kind];
            std::printf(" %.1f us | %.2f |", Median(figures.wallUs), Median(figures.blockRatios));
            allocations += figures.allocations;
            failures += figures.failures;
            exchanges += static_cast<int>(figures.wallUs.size());
        }
        std::printf(" %.2f | %d |\n", static_cast<double>(allocations) / exchanges, failures);
        withinTargets = withinTargets && failures == 0 && allocations == 0;
    }
    std::printf("\n%d x %d exchanges of each kind with the reply at once, %d x %d at 9600 baud.\n",
                kScenarios[0].blocks, kScenarios[0].exchangesPerBlock, kScenarios[1].blocks,
                kScenarios[1].exchangesPerBlock);
    return withinTargets ? 0 : 1;
}
