/*
 * Holds either a result or an error in one object and lets callers test which it is before reading
 * it. The flag has_ says which union member is alive: constructors set it and build that member in
 * place, and the destructor reads it to end the right one. Assignment may have to swap one member
 * for the other, which the private assign_ helpers do, joined by emplace in the void form.
 * unexpected marks an error so that overloads can tell it from a value even when T and E are the
 * same type, and bad_expected_access carries the error out of value().
 */
#pragma once
// std::expected for a compiler whose standard library leaves <expected> empty: libstdc++ 12
// offers it only to compilers with C++20's conditionally trivial special members, which clang 14
// lacks. CMake force-includes this header into every file of such a build only (see
// CMakeLists.txt); with a standard library that has std::expected it adds nothing. It covers what
// this code base uses: construction from a value or std::unexpected, has_value/value/error,
// *, ->, value_or, emplace, swap and the comparisons; not the C++23 monadic operations.

#include <expected>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace std {

template <class E>
class unexpected;

namespace compat_detail {
// Matches only the bare type: a reference or const unexpected falls to this false case, so the
// constraints below strip those with remove_cvref_t where U can carry them.
template <class T>
struct is_unexpected : false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : true_type {};
}  // namespace compat_detail

template <class E>
class unexpected {
 public:
  constexpr unexpected(const unexpected&) = default;
  constexpr unexpected(unexpected&&) = default;
  // Without the first exclusion, copying a non-const unexpected would prefer this template to the
  // copy constructor, since Err&& binds to it more closely than const unexpected&. The second
  // leaves in_place to the constructor below, which builds the error from any number of arguments,
  // even none.
  template <class Err = E>
  requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
           is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
      : error_(std::forward<Err>(e)) {}
  template <class... Args>
  requires is_constructible_v<E, Args...>
  constexpr explicit unexpected(in_place_t, Args&&... args) : error_(std::forward<Args>(args)...) {}

  constexpr unexpected& operator=(const unexpected&) = default;
  constexpr unexpected& operator=(unexpected&&) = default;

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }
  constexpr E&& error() && noexcept { return std::move(error_); }

  constexpr void swap(unexpected& other) noexcept(is_nothrow_swappable_v<E>) {
    using std::swap;
    swap(error_, other.error_);
  }
  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};

// The parameter is taken by value so that arrays decay: unexpected("bad") becomes unexpected<const
// char*>, which then converts to an expected<T, std::string> through the constructor taking
// unexpected<G>.
template <class E>
unexpected(E) -> unexpected<E>;

// Declared first because the general template derives from the void specialisation, and a base
// class must be complete before it is used.
template <class E>
class bad_expected_access;

// A common base without the error type, so a handler can catch a failed value() call without
// knowing E.
template <>
class bad_expected_access<void> : public exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// The explicit default constructor stops a plain {} from turning into this tag; callers have to
// name unexpect to pick the constructors that build an error in place.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// has_ must match the live union member whenever an operation ends, because every later read,
// assignment and destruction relies on it. A move leaves the source's has_ unchanged: it still
// owns a moved-from value or error, which its own destructor ends.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // construct_at with no arguments value-initialises, so a default expected<int, E> holds 0 rather
  // than an indeterminate number.
  constexpr expected() requires is_default_constructible_v<T> : has_(true) {
    std::construct_at(std::addressof(value_));
  }
  constexpr expected(const expected& other) : has_(other.has_) {
    if (has_) {
      std::construct_at(std::addressof(value_), other.value_);
    } else {
      std::construct_at(std::addressof(error_), other.error_);
    }
  }
  constexpr expected(expected&& other) noexcept(is_nothrow_move_constructible_v<T>&& is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    if (has_) {
      std::construct_at(std::addressof(value_), std::move(other.value_));
    } else {
      std::construct_at(std::addressof(error_), std::move(other.error_));
    }
  }
  // Implicit only when both U to T and G to E convert implicitly; one explicit conversion makes
  // the whole constructor explicit. It reads the source through its public members because
  // expected<U, G> is a different class whose private fields are out of reach here.
  template <class U, class G>
  requires(is_constructible_v<T, const U&>&& is_constructible_v<E, const G&>) constexpr explicit(
      !is_convertible_v<const U&, T> || !is_convertible_v<const G&, E>) expected(const expected<U, G>& other)
      : has_(other.has_value()) {
    if (has_) {
      std::construct_at(std::addressof(value_), *other);
    } else {
      std::construct_at(std::addressof(error_), other.error());
    }
  }
  template <class U, class G>
  requires(is_constructible_v<T, U>&& is_constructible_v<E, G>) constexpr explicit(!is_convertible_v<U, T> ||
                                                                                   !is_convertible_v<G, E>)
      expected(expected<U, G>&& other)
      : has_(other.has_value()) {
    if (has_) {
      // other is a named variable, so *other gives an lvalue; the move around it is what lets T
      // take the contents instead of copying them.
      std::construct_at(std::addressof(value_), std::move(*other));
    } else {
      std::construct_at(std::addressof(error_), std::move(other).error());
    }
  }
  // The exclusions send tags, unexpected objects and expected itself to their own constructors,
  // even when T could be built from them. The default U = T lets a braced argument work, as there
  // is nothing to deduce U from.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
           !is_same_v<remove_cvref_t<U>, unexpect_t> && !compat_detail::is_unexpected<remove_cvref_t<U>>::value &&
           is_constructible_v<T, U>) constexpr explicit(!is_convertible_v<U, T>) expected(U&& v)
      : has_(true) {
    std::construct_at(std::addressof(value_), std::forward<U>(v));
  }
  // Implicit when G converts to E, which is what lets a function returning an expected write
  // "return std::unexpected(...)" directly.
  template <class G>
  requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& e) : has_(false) {
    std::construct_at(std::addressof(error_), e.error());
  }
  template <class G>
  requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& e) : has_(false) {
    std::construct_at(std::addressof(error_), std::move(e).error());
  }
  template <class... Args>
  requires is_constructible_v<T, Args...>
  constexpr explicit expected(in_place_t, Args&&... args) : has_(true) {
    std::construct_at(std::addressof(value_), std::forward<Args>(args)...);
  }
  // A braced list cannot be deduced through Args&&, so it needs this overload:
  // expected<vector<int>, E>(in_place, {1, 2, 3}) deduces U as int and builds a vector of three
  // elements.
  template <class U, class... Args>
  requires is_constructible_v < T, initializer_list<U>
  &, Args... > constexpr explicit expected(in_place_t, initializer_list<U> il, Args&&... args) : has_(true) {
    std::construct_at(std::addressof(value_), il, std::forward<Args>(args)...);
  }
  template <class... Args>
  requires is_constructible_v<E, Args...>
  constexpr explicit expected(unexpect_t, Args&&... args) : has_(false) {
    std::construct_at(std::addressof(error_), std::forward<Args>(args)...);
  }

  // Written by hand for all T and E, so even expected<int, int> is neither trivially destructible
  // nor trivially copyable; code must not depend on either.
  constexpr ~expected() { destroy(); }

  constexpr expected& operator=(const expected& other) {
    if (this != &other) {
      if (other.has_) {
        assign_value(other.value_);
      } else {
        assign_error(other.error_);
      }
    }
    return *this;
  }
  constexpr expected& operator=(expected&& other) noexcept(
      is_nothrow_move_constructible_v<T>&& is_nothrow_move_assignable_v<T>&& is_nothrow_move_constructible_v<E>&&
          is_nothrow_move_assignable_v<E>) {
    if (this != &other) {
      if (other.has_) {
        assign_value(std::move(other.value_));
      } else {
        assign_error(std::move(other.error_));
      }
    }
    return *this;
  }
  // Both constraints are needed because the helper assigns to a live value but constructs a new
  // one when an error is held.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && !compat_detail::is_unexpected<remove_cvref_t<U>>::value &&
           is_constructible_v<T, U> && is_assignable_v<T&, U>) constexpr expected&
  operator=(U&& v) {
    assign_value(std::forward<U>(v));
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& e) {
    assign_error(e.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& e) {
    assign_error(std::move(e).error());
    return *this;
  }

  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    destroy();
    std::construct_at(std::addressof(value_), std::forward<Args>(args)...);
    has_ = true;
    return value_;
  }

  // Three moves cover all four combinations of states. With 5 here and an error in other, tmp
  // takes the error, other switches to 5, then this object switches to the error. Swapping with
  // itself also works, since the middle assignment sees the same address and does nothing.
  constexpr void swap(expected& other) {
    expected tmp(std::move(other));
    other = std::move(*this);
    *this = std::move(tmp);
  }
  friend constexpr void swap(expected& x, expected& y) { x.swap(y); }

  // Neither -> nor * checks has_. The caller must have tested it, since using the value while the
  // error is alive is undefined behaviour; value() is the checked way.
  constexpr const T* operator->() const noexcept { return std::addressof(value_); }
  constexpr T* operator->() noexcept { return std::addressof(value_); }
  constexpr const T& operator*() const& noexcept { return value_; }
  constexpr T& operator*() & noexcept { return value_; }
  constexpr const T&& operator*() const&& noexcept { return std::move(value_); }
  constexpr T&& operator*() && noexcept { return std::move(value_); }

  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr bool has_value() const noexcept { return has_; }

  // Throws a copy, so the error stays readable in this object afterwards. The rvalue overloads
  // move it into the exception instead.
  constexpr const T& value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr T& value() & {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr const T&& value() const&& {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }
  constexpr T&& value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }

  // Requires has_ to be false; nothing checks it, and error_ is not alive while a value is held.
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // The argument is evaluated by the caller even when a value is present, but it is converted to T
  // only when there is none. The rvalue overload moves the stored value out.
  template <class U>
  constexpr T value_or(U&& v) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(v));
  }
  template <class U>
  constexpr T value_or(U&& v) && {
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(v));
  }

  // Objects in different states are unequal, and that test comes first so that only members alive
  // on both sides are compared: two values by ==, or two errors by ==.
  template <class T2, class E2>
  requires(!is_void_v<T2>) friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  // An object holding an error equals no plain value. unexpected is kept out so that it reaches
  // the overload below, which compares errors.
  template <class T2>
  requires(!compat_detail::is_unexpected<T2>::value) friend constexpr bool operator==(const expected& x, const T2& v) {
    return x.has_value() && static_cast<bool>(*x == v);
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && static_cast<bool>(x.error() == e.error());
  }

 private:
  constexpr void destroy() {
    if (has_) {
      std::destroy_at(std::addressof(value_));
    } else {
      std::destroy_at(std::addressof(error_));
    }
  }
  template <class U>
  constexpr void assign_value(U&& v) {
    if (has_) {
      value_ = std::forward<U>(v);
    } else {
      // The old error is set aside before its storage is reused, so that if building T throws it
      // can be put back and the object still matches has_ == false. This is why switching to a
      // value needs a movable E.
      E saved(std::move(error_));
      std::destroy_at(std::addressof(error_));
      try {
        std::construct_at(std::addressof(value_), std::forward<U>(v));
      } catch (...) {
        std::construct_at(std::addressof(error_), std::move(saved));
        throw;
      }
      // Set only once the value exists; on the throwing path the flag keeps describing the
      // restored error.
      has_ = true;
    }
  }
  // The mirror of assign_value: an error over an error is a plain assignment, while an error over
  // a value saves the value and restores it if building E throws. Assigning an unexpected
  // therefore needs a movable T.
  template <class G>
  constexpr void assign_error(G&& e) {
    if (!has_) {
      error_ = std::forward<G>(e);
    } else {
      T saved(std::move(value_));
      std::destroy_at(std::addressof(value_));
      try {
        std::construct_at(std::addressof(error_), std::forward<G>(e));
      } catch (...) {
        std::construct_at(std::addressof(value_), std::move(saved));
        throw;
      }
      has_ = false;
    }
  }

  bool has_;
  // An anonymous union neither constructs nor destroys its members by itself, so each change of
  // side needs an explicit construct_at and destroy_at.
  union {
    T value_;
    E error_;
  };
};

// With no value to store, success is just has_ == true with nothing alive in the union, so the
// success side has nothing to build or destroy.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() noexcept : has_(true) {}
  constexpr expected(const expected& other) : has_(other.has_) {
    if (!has_) std::construct_at(std::addressof(error_), other.error_);
  }
  constexpr expected(expected&& other) noexcept(is_nothrow_move_constructible_v<E>) : has_(other.has_) {
    if (!has_) std::construct_at(std::addressof(error_), std::move(other.error_));
  }
  template <class U, class G>
  requires(is_void_v<U>&& is_constructible_v<E, const G&>) constexpr explicit(!is_convertible_v<const G&, E>)
      expected(const expected<U, G>& other)
      : has_(other.has_value()) {
    if (!has_) std::construct_at(std::addressof(error_), other.error());
  }
  template <class G>
  requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& e) : has_(false) {
    std::construct_at(std::addressof(error_), e.error());
  }
  template <class G>
  requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& e) : has_(false) {
    std::construct_at(std::addressof(error_), std::move(e).error());
  }
  constexpr explicit expected(in_place_t) noexcept : has_(true) {}
  template <class... Args>
  requires is_constructible_v<E, Args...>
  constexpr explicit expected(unexpect_t, Args&&... args) : has_(false) {
    std::construct_at(std::addressof(error_), std::forward<Args>(args)...);
  }

  constexpr ~expected() {
    if (!has_) std::destroy_at(std::addressof(error_));
  }

  constexpr expected& operator=(const expected& other) {
    if (this != &other) {
      if (other.has_) {
        emplace();
      } else {
        assign_error(other.error_);
      }
    }
    return *this;
  }
  constexpr expected& operator=(expected&& other) noexcept(
      is_nothrow_move_constructible_v<E>&& is_nothrow_move_assignable_v<E>) {
    if (this != &other) {
      if (other.has_) {
        emplace();
      } else {
        assign_error(std::move(other.error_));
      }
    }
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& e) {
    assign_error(e.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& e) {
    assign_error(std::move(e).error());
    return *this;
  }

  // Switches to success by ending the error, if there is one. On an object that already succeeded
  // it does nothing, so assigning success twice is harmless.
  constexpr void emplace() noexcept {
    if (!has_) {
      std::destroy_at(std::addressof(error_));
      has_ = true;
    }
  }
  constexpr void swap(expected& other) {
    expected tmp(std::move(other));
    other = std::move(*this);
    *this = std::move(tmp);
  }
  friend constexpr void swap(expected& x, expected& y) { x.swap(y); }

  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr bool has_value() const noexcept { return has_; }
  // Gives nothing and checks nothing; it lets generic code write *x for a void result too.
  constexpr void operator*() const noexcept {}
  constexpr void value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
  }
  constexpr void value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
  }

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <class T2, class E2>
  requires is_void_v<T2>
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    // Two successes are equal without touching error_, which is not alive in either; the errors
    // are compared only when both sides failed.
    return x.has_value() || static_cast<bool>(x.error() == y.error());
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && static_cast<bool>(x.error() == e.error());
  }

 private:
  template <class G>
  constexpr void assign_error(G&& e) {
    if (!has_) {
      error_ = std::forward<G>(e);
    } else {
      // No saved copy is needed here, unlike in the general template: if building the error
      // throws, has_ is still true and the object remains a success.
      std::construct_at(std::addressof(error_), std::forward<G>(e));
      has_ = false;
    }
  }

  bool has_;
  union {
    E error_;
  };
};

}  // namespace std

#endif
