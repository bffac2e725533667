// Placeholder translation unit of the registry stand-in; the key tree is
// implemented beside it.
namespace registry {}
