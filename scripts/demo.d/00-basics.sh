# Help, and the group queries against the stand-in service.
# Sourced by scripts/demo, which provides title, vc and the tour's variables.

title "What the host learns: the plugin's metadata (first 200 bytes)"
echo "\$ vorlan-containers SendMetadata | head -c 200"
"$plugin" SendMetadata | head -c 200
printf '\n\n'

title "Help: the command list, and the usage of one command"
vc help
vc help group-inspect

title "Container groups: the list, names only, one group and its instances"
vc groups
vc groups -q
vc group-inspect web
vc group-instances web

title "A failure: the service's answer after FAILED, exit status 1"
vc group-inspect no-such-group
