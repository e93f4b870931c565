// Keeps C++ exceptions inside the library: every function the host can call through the plug-in
// table or the core descriptor runs behind a guard that turns an exception into the call's
// failure value (-1, a null pointer, "" or nothing), so no exception unwinds into the host.
#pragma once

#include <exception>
#include <string>
#include <tuple>
#include <type_traits>

namespace qx_quorlan
{
// The text a caught exception leaves as the last error.
inline std::string BoundaryFailureText(void)
{
	try
	{
		throw;
	}
	catch(const std::exception &e)
	{
		return std::string("Internal error: ") + e.what();
	}
	catch(...)
	{
		return "Internal error: unknown exception";
	}
}

template <typename R>
R BoundaryFailureValue(void)
{
	if constexpr(std::is_void_v<R>)
	{
		return;
	}
	else if constexpr(std::is_same_v<R, const char *>)
	{
		return "";
	}
	else if constexpr(std::is_pointer_v<R>)
	{
		return nullptr;
	}
	else
	{
		return static_cast<R>(-1);
	}
}

/* BoundaryGuard<Fn, Note>::Call has Fn's signature and never throws.  Note (may be null) is
   given Fn's first argument and the failure text, to leave it as the last error. */
template <auto Fn, auto Note = nullptr>
struct BoundaryGuard;

template <typename R, typename... A, R (*Fn)(A...), auto Note>
struct BoundaryGuard<Fn, Note>
{
	static R Call(A... args) noexcept
	{
		try
		{
			return Fn(args...);
		}
		catch(...)
		{
			if constexpr(!std::is_same_v<decltype(Note), std::nullptr_t>)
			{
				try
				{
					Note(std::get<0>(std::forward_as_tuple(args...)), BoundaryFailureText());
				}
				catch(...)
				{
				}
			}
			return BoundaryFailureValue<R>();
		}
	}
};
} // namespace qx_quorlan
