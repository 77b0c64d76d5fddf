# A container group's life: created with a route and an environment file,
# listed, resized, bound to a service, its route changed, then removed.
# Sourced by scripts/demo, which provides title, vc and the tour's variables.

printf '# settings for the shop\nMODE=demo\nGREETING=hello there\n' >"$work/shop.env"

title "Create a group: route, environment file, counts (desired 5 is held to the maximum 3)"
vc group-create --name shop -n shop -d "$domain" --env-file "$work/shop.env" -e MODE=tour \
  --min 1 --max 3 --desired 5 -m 128 demo/hello
vc groups

title "Checks before anything is sent: a memory size that is not offered"
vc group-create --name shop2 -m 100 demo/hello

title "Resize it and add an environment value"
vc group-update --desired 2 -e COLOR=blue shop

title "Bind a service, then move the route to another host name"
vc service-bind shop orders-db
vc route-map -n store -d "$domain" shop
vc route-unmap -n shop -d "$domain" shop
vc group-inspect shop

title "Remove groups side by side: one report in command-line order, even when one fails"
vc group-remove shop no-such-group
vc groups
