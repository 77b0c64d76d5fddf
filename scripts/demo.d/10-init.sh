# Initialisation: new client certificates for the space replace the ones laid
# out before the tour, the docker wrapper script is written, and the docker
# set-up follows: the daemon check, the registry login, the hints and the final start.
title "Initialise this machine for the space"
vc init
echo "Wrapper script $home/.vcx/vorlan-containers:"
sed 's/^/    /' "$home/.vcx/vorlan-containers"
echo
echo "The docker runs it made (words only; the registry password went to standard input):"
awk '/^run$/ {line = "    docker"} /^arg / {line = line " " substr($0, 5)} /^end$/ {print line}' "$FAKE_DOCKER_LOG"
echo
