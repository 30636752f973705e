/*
 * Holds the shell script that installs uv if it is absent, tmux where only Homebrew can supply it,
 * and then the vostrel package through uv.
 */
#include "setup/install_script.hpp"

namespace vostrel::setup {

// `set -eu` stops at a failing command or an unset variable, so optional variables are read as
// `${NAME:-}` and curl's exit code is caught with `||` to allow the cleanup. VOSTREL_SOURCE is
// tested last and so wins over VOSTREL_VERSION. The SCRIPT delimiter is needed because the text
// itself contains a parenthesis followed by a quote.
constexpr char kScriptText[] = R"SCRIPT(set -eu
step() { printf '\033[32m==>\033[0m %s\n' "$*"; }
have() { command -v "$1" >/dev/null 2>&1; }

if ! have uv; then
  step "installing uv (Python tool installer, https://docs.astral.sh/uv)"
  # Downloaded whole into a file of our own before it runs: a cut-off download never runs half a script.
  uv_installer="$(mktemp)"
  status=0
  curl --proto '=https' --tlsv1.2 -LsSf -o "$uv_installer" https://astral.sh/uv/install.sh || status=$?
  if [ "$status" -ne 0 ]; then
    rm -f "$uv_installer"
    printf "couldn't download uv's installer from https://astral.sh/uv/install.sh (curl exit code %s)\n" "$status"
    exit "$status"
  fi
  # Quiet: its closing "run: source ..." hint is a command for a terminal the person never sees.
  sh "$uv_installer" --quiet || status=$?
  rm -f "$uv_installer"
  [ "$status" -eq 0 ] || exit "$status"
  PATH="$HOME/.local/bin:$PATH"
  export PATH
fi

# The app ships its own tmux; Homebrew's, where there is one, is only a fallback.
# Nothing here tells the person to type a command: the app's screens say what's left.
if ! have tmux && have brew; then
  step "installing tmux"
  brew install tmux
fi

spec="vostrel"
[ -n "${VOSTREL_VERSION:-}" ] && spec="vostrel==$VOSTREL_VERSION"
[ -n "${VOSTREL_SOURCE:-}" ] && spec="$VOSTREL_SOURCE"
step "installing $spec"
uv tool install --upgrade --python '>=3.11' "$spec"

bin_dir="$(uv tool dir --bin 2>/dev/null || echo "$HOME/.local/bin")"
# The app finds vostrel wherever uv put it; the providers come in the first launch's own step.
case ":$PATH:" in
  *":$bin_dir:"*) ;;
  *) PATH="$bin_dir:$PATH"; export PATH ;;
esac

step "vostrel $(vostrel --version 2>/dev/null | cut -d' ' -f2) is installed."
)SCRIPT";

// `sizeof` counts the closing zero byte, which must not reach the shell. The view points at static
// storage, so it needs no owner.
const std::string_view kInstallScript(kScriptText, sizeof kScriptText - 1);

}  // namespace vostrel::setup
