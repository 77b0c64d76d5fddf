# Public IP addresses and storage: an address is requested, bound to a
# container instance and released; a file system is ordered and a volume
# made on it and shared with another space.
# Sourced by scripts/demo, which provides title, vc and the tour's variables.

title "Public IP addresses: request one for reading, one for a script"
vc ip-request
echo "\$ ip=\$(kestrix vc ip-request -q)"
ip=$("$plugin" ip-request -q)
echo "$ip"
echo
vc ips

title "Bind the address to a container instance and unbind it"
vc group-create --name lookout --desired 1 --max 1 demo/hello
instance=$("$plugin" group-instances lookout | awk 'NR == 2 { print $1 }')
vc ip-bind "$ip" "$instance"
vc ips
vc ip-unbind "$ip" "$instance"
vc group-remove lookout

title "Release side by side: an address the space does not hold fails, the others stand"
# shellcheck disable=SC2046
vc ip-release $("$plugin" ips -q) 203.0.113.1
vc ips -q

title "File systems: the sizes on offer, order one, list and inspect it"
vc volume-fs-flavors
vc volume-fs-create shared 20 0.25
vc volume-fs
vc volume-fs-inspect shared

title "Volumes: one on the file system, one without, shared with another space"
vc volume-create data shared
vc volume-create scratch
vc volumes
vc volume-space-add data 0b6f6c1e-0000-4000-8000-00000000other
vc volumes --table
vc volume-inspect data

title "Checks before anything is sent: a volume name and two more words"
vc volume-create data shared extra

title "Clean up: stop sharing, remove the volumes and the file system"
vc volume-space-remove data 0b6f6c1e-0000-4000-8000-00000000other
vc volume-remove data
vc volume-remove scratch
vc volume-fs-remove shared
vc volume-fs
