#!/bin/sh
# klarix-cli's manual page and completions as installed: the page renders with man and without
# groff warnings, both completions parse, and the bash one offers the subcommands and the
# category ids that the built klarix-cli lists.
# usage: cli_docs_check.sh MANUAL BASH_COMPLETION ZSH_COMPLETION CLI_FOLDER
set -eu
manual=$1 bash_completion=$2 zsh_completion=$3 cli_folder=$4

test -s "$manual" || { echo "no manual page at $manual" >&2; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then echo "man warns: $warnings" >&2; exit 1; fi
page=$(MANWIDTH=80 man -l "$manual" 2>/dev/null)
for words in "klarix-cli clean" "EXIT STATUS" "auto run" "--dry-run"; do
  echo "$page" | grep -q -- "$words" || { echo "the page lacks: $words" >&2; exit 1; }
done

bash -n "$bash_completion"
zsh -n "$zsh_completion"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/cache" "$scratch/data" "$scratch/home"
offered=$(HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" PATH="$cli_folder:$PATH" bash -c '
  source "$1"
  COMP_WORDS=(klarix-cli a); COMP_CWORD=1; _klarix_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(klarix-cli clean thumb); COMP_CWORD=2; _klarix_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(klarix-cli auto o); COMP_CWORD=2; _klarix_cli; echo "${COMPREPLY[*]}"
' sh "$bash_completion")
expected="auto
thumbnails
on off"
if [ "$offered" != "$expected" ]; then
  echo "bash completion offered: [$offered], expected [$expected]" >&2
  exit 1
fi
echo "manual page and completions: fine"
