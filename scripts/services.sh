# Sourced by scripts/test: starts and stops the services tests talk to.
services_start() {
  :
}
services_stop() {
  :
}
