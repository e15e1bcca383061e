// An empty program: it does nothing and exits with status zero.
int main(){}
