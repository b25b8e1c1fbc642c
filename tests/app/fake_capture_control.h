/*
 * Stands behind the CaptureControl interface without capturing anything. An overridden command
 * first logs itself in the call list, then changes the fields through assign(), which fires the
 * change callback, and last passes its completion to complete(). A callback or completion
 * therefore finds the call already recorded. Tests drive the rest through the setters and read the
 * results through the same interface as the code under test.
 */
#pragma once

#include "Kelvane/app/capture_control.h"

#include <deque>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A capture engine for model tests: records every call, moves between the
// states the way the engine does (start → starting with the new target,
// stop → idle unless failed, reconfigure restarts an active engine only on
// a change), and hands out whatever snapshot and statistics a test sets.
// Completions run at once, or wait for finishNext() while holdsCompletions.
class FakeCaptureControl final : public CaptureControl
{
public:
    struct Call
    {
        // PrintTo indexes its names by these values, so a new kind or another order has to be
        // repeated there.
        enum class Kind { start, stop, reconfigure };
        Kind kind = Kind::stop;
        CaptureSettings settings;
        std::optional<CaptureTarget> target;

        // Compares kind, settings and target together. A stop carries default settings and no
        // target, so any two stops are equal.
        bool operator==(const Call &) const = default;

        // GoogleTest finds this by argument lookup and uses it in failure messages, for example
        // "start(display)" or plain "stop".
        friend void PrintTo(const Call &call, std::ostream *out)
        {
            static constexpr const char *names[] = {"start", "stop", "reconfigure"};
            *out << names[int(call.kind)];
            if (!call.target)
                return;
            std::visit(
                [&](const auto &target) {
                    using T = std::decay_t<decltype(target)>;
                    // Alternatives of the target other than Display need a name member, or the
                    // other branch does not compile.
                    if constexpr (std::is_same_v<T, CaptureTarget::Display>)
                        *out << "(display)";
                    else
                        *out << "(" << target.name.toStdString() << ")";
                },
                call.target->value);
        }
    };

    // These builders share their names with the overrides and are told apart by the number of
    // arguments: start() with two builds a Call, with three it runs the command. The overrides use
    // them to log themselves.
    static Call start(const CaptureSettings &settings, const CaptureTarget &target) { return {Call::Kind::start, settings, target}; }
    static Call stop() { return {Call::Kind::stop, {}, std::nullopt}; }
    static Call reconfigure(const CaptureSettings &settings, const CaptureTarget &target)
    {
        return {Call::Kind::reconfigure, settings, target};
    }

    std::vector<Call> calls;
    // Clearing this does not run what is already held; finishNext() still has to be called for
    // those.
    bool holdsCompletions = false;
    // Mutable because bufferStatistics() is const and still has to count its reads.
    mutable int statisticsReads = 0;

    // Runs the oldest held completion.
    void finishNext()
    {
        // Taken off the queue before it runs, so a completion may issue new commands that queue
        // their own. The queue must not be empty here; pendingCount() tells.
        Done done = std::move(m_pending.front());
        m_pending.pop_front();
        if (done)
            done();
    }
    std::size_t pendingCount() const { return m_pending.size(); }

    void setState(const State &state) { assign(m_state, state); }
    void setTarget(const CaptureTarget &target) { assign(m_target, target); }
    void setReceivingAudio(bool value) { assign(m_receivingAudio, value); }
    // The snapshot and the statistics are stored without a change callback, unlike the fields set
    // through assign().
    void setSnapshot(std::optional<ReplaySnapshot> snapshot) { m_snapshot = std::move(snapshot); }
    void setStatistics(const ReplayBuffer::Statistics &statistics) { m_statistics = statistics; }
    void setHardwareAccelerated(bool value) { assign(m_hardwareAccelerated, value); }
    void setActiveConfiguration(const std::optional<EncoderConfiguration> &value) { assign(m_activeConfiguration, value); }

    void setMicrophoneStatus(const MicrophoneStatus &value) { assign(m_microphoneStatus, value); }

    State state() const override { return m_state; }
    CaptureTarget target() const override { return m_target; }
    bool isReceivingAudio() const override { return m_receivingAudio; }
    std::optional<EncoderConfiguration> activeConfiguration() const override { return m_activeConfiguration; }
    bool isHardwareAccelerated() const override { return m_hardwareAccelerated; }
    MicrophoneStatus microphoneStatus() const override { return m_microphoneStatus; }

    void start(const CaptureSettings &settings, const CaptureTarget &target, Done done) override
    {
        calls.push_back(start(settings, target));
        m_settings = settings;
        // Target and state are assigned one after the other, so a start that changes both fires
        // the callback twice, and the first time the state is still the old one.
        setTarget(target);
        setState(State::starting());
        complete(std::move(done));
    }

    void stop(Done done) override
    {
        calls.push_back(stop());
        if (m_state.kind != State::Kind::failed)
            setState(State::idle());
        complete(std::move(done));
    }

    void reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done) override
    {
        calls.push_back(reconfigure(settings, target));
        // Has to come before the two assignments below, which overwrite the values compared here.
        // An inactive engine takes the new values and keeps its state.
        if (m_state.isActive() && (settings != m_settings || target != m_target))
            setState(State::starting());
        m_settings = settings;
        setTarget(target);
        complete(std::move(done));
    }

    std::optional<ReplaySnapshot> snapshot() const override { return m_snapshot; }

    ReplayBuffer::Statistics bufferStatistics() const override
    {
        ++statisticsReads;
        return m_statistics;
    }

    void setOnChange(std::function<void()> changed) override { m_onChange = std::move(changed); }

private:
    // The field is written before the callback runs, so a reader called from it sees the new
    // value. Setting an equal value is silent.
    template<typename T> void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        if (m_onChange)
            m_onChange();
    }

    void complete(Done done)
    {
        // While holding, an empty completion is queued too, so pendingCount() matches the number
        // of commands held.
        if (holdsCompletions)
            m_pending.push_back(std::move(done));
        else if (done)
            done();
    }

    State m_state = State::idle();
    CaptureTarget m_target = CaptureTarget::display();
    CaptureSettings m_settings;
    bool m_receivingAudio = false;
    bool m_hardwareAccelerated = false;
    std::optional<EncoderConfiguration> m_activeConfiguration;

    MicrophoneStatus m_microphoneStatus = MicrophoneStatus::disabled();
    std::optional<ReplaySnapshot> m_snapshot;
    ReplayBuffer::Statistics m_statistics;
    std::function<void()> m_onChange;
    std::deque<Done> m_pending;
};
