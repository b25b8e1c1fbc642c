#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// The replay buffer's list of frames: a growable ring, oldest first. Appends
// at the tail and removals from the head move nothing else, so a real-time
// append costs the same with ten frames held or a hundred thousand; removal
// releases the frame (and its media reference) at once. Clearing keeps the
// storage for the next timeline. Not synchronised: the owner locks.
template<typename T> class FrameRing final
{
public:
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    const T &operator[](std::size_t index) const { return *m_slots[slotOf(index)]; }
    const T &front() const { return (*this)[0]; }
    const T &back() const { return (*this)[m_count - 1]; }

    void pushBack(T value)
    {
        if (m_count == m_slots.size())
            grow();
        m_slots[slotOf(m_count)].emplace(std::move(value));
        ++m_count;
    }

    // Replaces the newest frame; the ring must not be empty.
    void replaceBack(T value) { m_slots[slotOf(m_count - 1)].emplace(std::move(value)); }

    // Removes the first `count` frames (all of them when fewer are held).
    void dropFront(std::size_t count)
    {
        count = std::min(count, m_count);
        for (std::size_t i = 0; i < count; ++i)
            m_slots[slotOf(i)].reset();
        m_head = m_slots.empty() ? 0 : (m_head + count) & (m_slots.size() - 1);
        m_count -= count;
    }

    void clear() { dropFront(m_count); }

    // The frames in order, as a plain list.
    std::vector<T> toVector() const
    {
        std::vector<T> result;
        result.reserve(m_count);
        for (std::size_t i = 0; i < m_count; ++i)
            result.push_back((*this)[i]);
        return result;
    }

private:
    // The capacity is a power of two, so wrapping is a mask.
    std::size_t slotOf(std::size_t index) const { return (m_head + index) & (m_slots.size() - 1); }

    void grow()
    {
        std::vector<std::optional<T>> larger(std::max<std::size_t>(64, m_slots.size() * 2));
        for (std::size_t i = 0; i < m_count; ++i)
            larger[i] = std::move(m_slots[slotOf(i)]);
        m_slots = std::move(larger);
        m_head = 0;
    }

    std::vector<std::optional<T>> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};
