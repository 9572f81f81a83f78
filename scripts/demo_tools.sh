# The tools the demo scripts run, built in build/host: sourced by scripts/demo.sh and
# scripts/listen_demo.sh, so that neither builds fewer than it needs. updater-sim plays the
# update; make-disc (a script the configure step places beside the tools) codes the prompts
# with adpcm-encode, checks the disc with disc-check, which also gives every Python tool the
# device's layout, and signs it with disc-key; listen-report asks disc-check and updater-sim.
# mpeg-decode decodes a disc's MPEG prompts by hand.
demo_tools=(updater-sim adpcm-encode mpeg-decode disc-check disc-key)

build_demo_tools() {
  cmake -S . -B build/host -G Ninja >/dev/null
  cmake --build build/host -j2 --target "${demo_tools[@]}"
}
