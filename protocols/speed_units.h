#pragma once
// The unit of BikeState.speed: distance units per second, this many to a
// crank revolution. It sits below both of its users: the bike's own decoders
// (ride/) and the standard fitness profiles' (fitness_*) turn revolutions
// into speed with the same factor.

namespace kx {

// Distance units per crank revolution.
inline constexpr float kUnitsPerRevolution = 6.462f;

}  // namespace kx
