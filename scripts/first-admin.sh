#!/usr/bin/env bash
# First run of the private database: create a super administrator when none exists and print
# its generated password once.
#   first-admin.sh VELORIN_BINARY SOCKET
set -euo pipefail
bin=$1
sock=$2

count=$(mariadb --no-defaults --socket="$sock" -uroot -N -B velorin \
  -e "SELECT COUNT(*) FROM \`user\` WHERE role = 'super_admin'" 2>/dev/null || echo 0)
[ "$count" = "0" ] || exit 0

email=${BOOTSTRAP_ADMIN_EMAIL:-admin@velorin.local}
password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(15))')
BOOTSTRAP_ADMIN_EMAIL="$email" BOOTSTRAP_ADMIN_PASSWORD="$password" "$bin" create-super-admin >/dev/null
cat <<MSG

  A super administrator was created for this installation. Sign in at http://127.0.0.1:8000 with
      e-mail:   $email
      password: $password
  The password is shown only now; keep it somewhere safe.

MSG
