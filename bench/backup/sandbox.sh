# Sourced by the backup benchmarks with $here (this folder) and $work (an
# empty temporary folder) set: a sandbox HOME with a Linux Steam install
# whose Proton prefix holds the saves, laid out as the tests lay it out.
# Sets home, steam, saves, backups and run_env (the environment the
# companion runs in).
home="$work/home"
steam="$home/.local/share/Steam"
backups="$home/.local/share/rizev.quorvale.installer/save-backups"
# The tests' Steam tree; it names the game folder and the save folder.
tree=$(python3 "$here/../../tests/standins/sandbox.py" steam-tree "$steam" 4242)
{ read -r _game; read -r saves; } <<< "$tree"
mkdir -p "$saves"
run_env=(env -i "HOME=$home" "XDG_DATA_HOME=$home/.local/share" "PATH=/usr/bin:/bin" QMM_STEAM_APP_ID=4242 USER=nobody-bench)
