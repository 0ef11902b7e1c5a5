export default {
  title: "File Encryptor"
};
