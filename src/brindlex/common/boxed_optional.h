// An optional value kept behind one pointer: for the rarely present parts of
// error values, so that a std::expected carrying the error stays small and
// costs little on success. Copies are deep; it reads like std::optional.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <utility>

namespace brindlex {

// Holds a T on the heap through a single owning pointer, where null is the empty state, so an
// empty box allocates nothing. Constructors and copies allocate a new T, while moves only hand the
// pointer over. A moved-from box is therefore empty, unlike a moved-from std::optional, which
// still holds a value.
template <typename T>
class BoxedOptional {
public:
    BoxedOptional() = default;
    BoxedOptional(std::nullopt_t) {}
    BoxedOptional(T value) : m_value(std::make_unique<T>(std::move(value))) {}
    BoxedOptional(std::optional<T> value)
    {
        if (value)
            m_value = std::make_unique<T>(std::move(*value));
    }
    BoxedOptional(const BoxedOptional& other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& other)
    {
        // The new copy is built before the old value is released, so a throwing copy leaves this
        // box unchanged.
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;

    [[nodiscard]] bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The box must hold a value here; a const box gives only const access, which a bare unique_ptr
    // would not.
    [[nodiscard]] const T& operator*() const { return *m_value; }
    [[nodiscard]] T& operator*() { return *m_value; }
    [[nodiscard]] const T* operator->() const { return m_value.get(); }
    [[nodiscard]] T* operator->() { return m_value.get(); }
    template <typename U>
    [[nodiscard]] T value_or(U&& fallback) const
    {
        // Returns a copy, leaving the box filled; the fallback is converted to T only when the box
        // is empty.
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() { m_value.reset(); }
    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(const BoxedOptional& left, const BoxedOptional& right)
    {
        // Two empty boxes are equal, and values are compared only once both are known to exist.
        return left.has_value() == right.has_value() && (!left.has_value() || *left == *right);
    }
    friend bool operator==(const BoxedOptional& left, const std::optional<T>& right)
    {
        return left.has_value() == right.has_value() && (!left.has_value() || *left == *right);
    }
    friend bool operator==(const BoxedOptional& left, std::nullopt_t) { return !left.has_value(); }
    // Compares with a plain value: an empty box equals none, so an empty box == 0 is false.
    template <typename U>
        requires(!std::same_as<std::remove_cvref_t<U>, BoxedOptional> && std::equality_comparable_with<const T&, const U&>)
    friend bool operator==(const BoxedOptional& left, const U& right)
    {
        return left.has_value() && *left == right;
    }

private:
    std::unique_ptr<T> m_value;
};

} // namespace brindlex
