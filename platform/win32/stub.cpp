// Placeholder until the backend lands.
namespace plat {}
