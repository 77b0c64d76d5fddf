# Initialisation: new client certificates for the space replace the ones laid
# out before the tour, the docker wrapper script is written, and the docker
# set-up follows (without a docker daemon it warns and goes on to the hints).
title "Initialise this machine for the space"
vc init
echo "Wrapper script $home/.vcx/vorlan-containers:"
sed 's/^/    /' "$home/.vcx/vorlan-containers"
echo
