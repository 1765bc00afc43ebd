// The record of configuration objects' sets (host_setting_outcomes.h).
#include "host_setting_outcomes.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace host {
namespace {

std::mutex g_mutex;
std::vector<SettingOutcome> g_outcomes;
thread_local std::string t_last_refusal;
std::atomic<ConfigSetter> g_setter{nullptr};

} // namespace

void setting_outcome_record(SettingOutcome outcome) {
    // Copied before the move below, which may leave the refusal text empty. It needs no lock,
    // since each thread has its own copy.
    t_last_refusal = outcome.refusal;
    std::lock_guard lock(g_mutex);
    g_outcomes.push_back(std::move(outcome));
}

std::vector<SettingOutcome> setting_outcomes_take() {
    std::lock_guard lock(g_mutex);
    // Read and emptied under one lock, so a set recorded meanwhile by another thread lands in the
    // next batch and is not lost.
    return std::exchange(g_outcomes, {});
}

std::string setting_last_refusal() { return t_last_refusal; }

void setting_install_setter(ConfigSetter setter) { g_setter.store(setter); }

ConfigSetter setting_setter() { return g_setter.load(); }

} // namespace host
