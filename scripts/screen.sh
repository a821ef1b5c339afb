# Sourced by the scripts that use the program's windows on an X server:
# a click and a screenshot at a window's rectangle ("x y width height", as
# the probes print it).
click_middle() {
  local x y w h
  read -r x y w h <<<"$1"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
# shoot RECTANGLE FILE
shoot() {
  local x y w h
  read -r x y w h <<<"$1"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
