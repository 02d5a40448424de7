// Prints the default realm that libkrb5 reads from its configuration
// (KRB5_CONFIG); exits non-zero when there is none.
#include <stdio.h>

#include <krb5.h>

int main()
{
    krb5_context context;
    if (krb5_init_context(&context) != 0)
        return 2;
    char *realm = nullptr;
    int status = 3;
    if (krb5_get_default_realm(context, &realm) == 0) {
        printf("%s\n", realm);
        krb5_free_default_realm(context, realm);
        status = 0;
    }
    krb5_free_context(context);
    return status;
}
