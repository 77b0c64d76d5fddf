# The account and the space: the registry namespace, waiting for a group to
# settle, the typed confirmation of a destructive command, moving the space to
# another location, and last the report of where everything points.
# Sourced by scripts/demo, which provides title, vc and the tour's variables.

title "The organisation's registry namespace; a second one is refused"
vc namespace-get
vc namespace-set another-one

title "Wait until the group web has left every passing state"
vc wait-status web

title "Unprovisioning asks first: anything but yes cancels, nothing is sent"
echo "y" | vc unprovision

title "Move the space to the location eu-de: the answer, a new initialisation, the new location"
vc reprovision eu-de --force

title "Where everything points: settings, service, quota and usage"
vc info
